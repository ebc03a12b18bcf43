// Certificates made at test time for the fake servers' TLS: a certificate
// authority of the test's own and a server certificate it signed for
// 127.0.0.1 and "localhost" (or for names the test gives). Nothing is read from or written to disk.
//
// Thread contract: MakeTestCertificates is safe to call from any thread.

#ifndef SYNCER_APP_API_TESTING_TEST_CERTIFICATES_H_
#define SYNCER_APP_API_TESTING_TEST_CERTIFICATES_H_

#include <string>

namespace syncer::testing {

struct TestCertificates {
  std::string ca_pem;           // the authority's certificate
  std::string server_cert_pem;  // the server's certificate, signed by it
  std::string server_key_pem;   // the server's private key
};

// A fresh authority and server certificate, valid from a day ago for a
// year. False only when OpenSSL fails.
bool MakeTestCertificates(TestCertificates* out);
// The same with a server certificate for other names, in OpenSSL's
// subjectAltName form ("DNS:other.test").
bool MakeTestCertificates(TestCertificates* out,
                          const std::string& subject_alt_names);

}  // namespace syncer::testing

#endif  // SYNCER_APP_API_TESTING_TEST_CERTIFICATES_H_

#include "syncer/app/api/testing/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace syncer::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

Key NewKey() { return Key(EVP_EC_gen("P-256")); }

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension =
      X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  const bool ok = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

// A certificate for `key` named `common_name`, signed by `issuer_key`
// (itself when `issuer` is null).
Cert NewCertificate(EVP_PKEY* key, const char* common_name, long serial,
                    X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
                    const char* subject_alt_names) {
  Cert cert(X509_new());
  if (cert == nullptr) return nullptr;
  X509* c = cert.get();
  bool ok = X509_set_version(c, 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(c), serial) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(c), -24 * 3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(c), 365L * 24 * 3600) != nullptr &&
            X509_set_pubkey(c, key) == 1;
  X509_NAME* name = X509_get_subject_name(c);
  ok = ok && X509_NAME_add_entry_by_txt(
                 name, "CN", MBSTRING_ASC,
                 reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                 0) == 1;
  X509* signer = issuer != nullptr ? issuer : c;
  ok = ok && X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1;
  if (is_ca) {
    ok = ok && AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExtension(c, signer, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(c, signer, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(c, signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(c, signer, NID_subject_alt_name, subject_alt_names) &&
         AddExtension(c, signer, NID_authority_key_identifier, "keyid:always");
  }
  ok = ok && X509_sign(c, issuer_key, EVP_sha256()) > 0;
  return ok ? std::move(cert) : nullptr;
}

bool ToPem(X509* cert, EVP_PKEY* key, std::string* out) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr) return false;
  const bool ok =
      cert != nullptr
          ? PEM_write_bio_X509(bio.get(), cert) == 1
          : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0,
                                     nullptr, nullptr) == 1;
  if (!ok) return false;
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  out->assign(data, static_cast<size_t>(size));
  return true;
}

bool MakeCertificates(TestCertificates* out, const char* common_name,
                      const std::string& subject_alt_names) {
  Key ca_key = NewKey();
  Key server_key = NewKey();
  if (ca_key == nullptr || server_key == nullptr) return false;
  Cert ca = NewCertificate(ca_key.get(), "Drux Test Authority", 1, nullptr,
                           ca_key.get(), /*is_ca=*/true, nullptr);
  if (ca == nullptr) return false;
  Cert server = NewCertificate(server_key.get(), common_name, 2, ca.get(),
                               ca_key.get(), /*is_ca=*/false,
                               subject_alt_names.c_str());
  if (server == nullptr) return false;
  return ToPem(ca.get(), nullptr, &out->ca_pem) &&
         ToPem(server.get(), nullptr, &out->server_cert_pem) &&
         ToPem(nullptr, server_key.get(), &out->server_key_pem);
}

}  // namespace

bool MakeTestCertificates(TestCertificates* out) {
  return MakeCertificates(out, "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
}

bool MakeTestCertificates(TestCertificates* out,
                          const std::string& subject_alt_names) {
  // The names live in the extension alone, so no checker falls back on the
  // common name.
  return MakeCertificates(out, "Drux Test Server", subject_alt_names);
}

}  // namespace syncer::testing

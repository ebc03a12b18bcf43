// The deployment settings of the build (config/deployment.cmake) as one
// value: the servers' domains and URLs, the two editions and their OAuth
// client ids, the in-app link code, and whether this is a development build.
// Code that depends on them takes a Deployment, so tests can run it against
// other settings.
//
// Thread contract: Current() is immutable and safe from any thread.

#ifndef COCOA_CORE_DEPLOYMENT_H_
#define COCOA_CORE_DEPLOYMENT_H_

#include <string>
#include <string_view>

struct Deployment {
  // What differs between the main and the alternate edition.
  struct Edition {
    std::string domain;              // production domain
    std::string oauth_client_id;     // of the production host
    std::string development_domain;  // default local development host name
  };

  // Local development hosts, and http or ws to loopback hosts, are refused
  // unless this is set.
  bool development_build = false;
  // Development builds only: the default host is the local one.
  bool local_default_host = false;

  // A bundle identifier containing either marker builds the alternate
  // edition.
  std::string edition_markers[2];
  Edition main_edition;
  Edition alternate_edition;

  std::string cdn_url;
  std::string integrations_url;
  std::string tools_url;
  std::string admin_url;
  std::string elements_host;

  std::string development_elements_domain;
  std::string development_integrations_url;
  std::string development_oauth_client_id;

  // The in-app link code, in its two pieces: its first 2 and last 8
  // characters.
  std::string link_code_head;
  std::string link_code_tail;

  // The corporate resource server's origin, and the support address the
  // web application's load-error text names.
  std::string corp_resource_origin;
  std::string support_email;
  // The help site the Help menu opens.
  std::string help_url;
  // The web domain of the chat service whose sign-in ends on its own
  // "/messages" page, which the sign-in window reports as an error.
  std::string chat_service_domain;

  // Error domains of the HTTP helper, of internal errors, of the file cache
  // and of the live-app resource loaders.
  std::string http_error_domain;
  std::string internal_error_domain;
  std::string cdn_error_domain;
  std::string elements_error_domain;

  // The settings this program was built with.
  static const Deployment& Current();

  const Edition& EditionFor(std::string_view bundle_identifier) const;
};

#endif  // COCOA_CORE_DEPLOYMENT_H_

/*
 * Gathers the constants of the generated configuration into one Deployment, built on the first
 * call of Current() and shared from then on, and picks one of its two editions by bundle
 * identifier.
 */
#include "cocoa/Core/deployment.h"

#include "config/deployment_config.h"

namespace {

Deployment Build() {
  namespace c = deployment_config;
  Deployment d;
  d.development_build = c::kDevelopmentBuild;
  d.local_default_host = c::kLocalDefaultHost;
  d.edition_markers[0] = c::kEditionMarker1;
  d.edition_markers[1] = c::kEditionMarker2;
  // The fields are filled by position and all are strings, so a swapped pair would still compile.
  d.main_edition = {c::kMainDomain, c::kMainOAuthClientId,
                    c::kMainDevelopmentDomain};
  d.alternate_edition = {c::kAlternateDomain, c::kAlternateOAuthClientId,
                         c::kAlternateDevelopmentDomain};
  d.cdn_url = c::kCdnUrl;
  d.integrations_url = c::kIntegrationsUrl;
  d.tools_url = c::kToolsUrl;
  d.admin_url = c::kAdminUrl;
  d.elements_host = c::kElementsHost;
  d.development_elements_domain = c::kDevelopmentElementsDomain;
  d.development_integrations_url = c::kDevelopmentIntegrationsUrl;
  d.development_oauth_client_id = c::kDevelopmentOAuthClientId;
  d.link_code_head = c::kLinkCodeHead;
  d.link_code_tail = c::kLinkCodeTail;
  d.http_error_domain = c::kHttpErrorDomain;
  d.internal_error_domain = c::kInternalErrorDomain;
  d.cdn_error_domain = c::kCdnErrorDomain;
  d.elements_error_domain = c::kElementsErrorDomain;
  d.corp_resource_origin = c::kCorpResourceOrigin;
  d.support_email = c::kSupportEmail;
  d.help_url = c::kHelpUrl;
  d.chat_service_domain = c::kChatServiceDomain;
  return d;
}

}  // namespace

const Deployment& Deployment::Current() {
  // Initialized once even when threads race here, and never deleted, so references to it stay
  // valid while the program exits.
  static const Deployment* const current = new Deployment(Build());
  return *current;
}

const Deployment::Edition& Deployment::EditionFor(
    std::string_view bundle_identifier) const {
  for (const std::string& marker : edition_markers) {
    // An empty marker is found at position 0 of any identifier, so without this test an unset
    // marker would make every bundle the alternate edition.
    if (!marker.empty() &&
        bundle_identifier.find(marker) != std::string_view::npos) {
      return alternate_edition;
    }
  }
  return main_edition;
}

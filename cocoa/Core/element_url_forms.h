// The URL forms of the live-app requests a web view makes on the live-app
// host: resource files ("/<any>/element/resource/<config id>/<version>/<file
// path>"), frame pages ("/<any>/element/controller-frame" or "view-frame")
// and framework files ("/<any>/element/api/<name>").
//
// Paths are read as the platform's URL class splits them into components:
// "/" first, then each non-empty segment percent-decoded, so "%2e%2e" is
// "..". A segment that does not decode, or that decodes to a text holding
// "/" or a NUL, makes the path none of the forms.
//
// Also built into the web-process extension, where the claim of live-app
// requests runs: standard library and platform/url only.
//
// Thread contract: stateless; safe from any thread.

#ifndef COCOA_CORE_ELEMENT_URL_FORMS_H_
#define COCOA_CORE_ELEMENT_URL_FORMS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Url;
}  // namespace platform

class ElementUrlForms {
 public:
  static constexpr char kControllerFrame[] = "controller-frame";
  static constexpr char kViewFrame[] = "view-frame";

  // "/" (for an absolute path) and the decoded segments; none as above.
  static std::optional<std::vector<std::string>> PathComponents(
      std::string_view path);
  // "%XX" turned into bytes; none for a malformed escape.
  static std::optional<std::string> PercentDecode(std::string_view text);

  // At least 7 components: "/", any, "element", "resource", config id,
  // version, file path.
  static bool IsResourcePath(const std::vector<std::string>& components);
  // Exactly 4: "/", any, "element", a frame name.
  static bool IsFramePath(const std::vector<std::string>& components);
  // At least 5: "/", any, "element", "api", name; no ".." anywhere.
  static bool IsApiPath(const std::vector<std::string>& components);
  // Any of the three.
  static bool IsElementPath(std::string_view path);

  // The scheme, "://" and the host (the host alone without `with_scheme`),
  // then ":" and the port when the URL names one.
  static std::string OriginForUrl(const platform::Url& url, bool with_scheme);
  // The origin without scheme is `elements_base_host`, or ends with "." and
  // it; false for an empty `elements_base_host`.
  static bool IsElementsHost(const platform::Url& url,
                             std::string_view elements_base_host);
  // On the live-app host, and of one of the three forms.
  static bool IsElementsUrl(const platform::Url& url,
                            std::string_view elements_base_host);
};

#endif  // COCOA_CORE_ELEMENT_URL_FORMS_H_

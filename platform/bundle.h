// The program's bundle: its identity and the read-only resources installed
// with it (the web application under "Web/", translation tables under
// "<language>.lproj/").
//
// A resource is looked up first among the shared resources, then in the
// folder of each preferred language (full name, then language alone), then
// in the development language's ("en") and "Base". Names that would leave
// the resource folder ("..", absolute paths, NUL) find nothing.
//
// Thread contract: immutable after construction; safe from any thread.

#ifndef PLATFORM_BUNDLE_H_
#define PLATFORM_BUNDLE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle_info.h"

namespace platform {

class Bundle {
 public:
  // `preferred_locales` are POSIX locale texts ("pt_BR.UTF-8", "fr").
  Bundle(BundleInfo info, std::string resource_path,
         std::vector<std::string> preferred_locales);

  const std::string& identifier() const { return info_.identifier; }
  const BundleInfo& info() const { return info_; }
  // The folder that holds the resources.
  const std::string& resource_path() const { return resource_path_; }

  // The path of an existing file "<name>.<type>" (just "<name>" when `type`
  // is empty) in `subfolder`; with `localization` only that language's
  // folder is searched.
  std::optional<std::string> PathForResource(
      std::string_view name, std::string_view type,
      std::string_view subfolder = {},
      std::string_view localization = {}) const;

  // The language folders searched, in order ("pt_BR", "pt", ..., "en",
  // "Base"), each once.
  const std::vector<std::string>& search_localizations() const {
    return search_localizations_;
  }

 private:
  std::optional<std::string> FindIn(std::string_view folder,
                                    const std::string& relative) const;

  const BundleInfo info_;
  const std::string resource_path_;
  std::vector<std::string> search_localizations_;
};

}  // namespace platform

#endif  // PLATFORM_BUNDLE_H_

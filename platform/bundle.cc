/*
 * Maps a resource name to the path of an existing file in the resource folder. The constructor
 * turns the locales into an ordered list of language folders. A lookup builds one relative path,
 * checks it, then tries the shared folder and each language folder until a regular file turns up.
 */
#include "platform/bundle.h"

#include <sys/stat.h>

#include <algorithm>

namespace platform {
namespace {

// A relative path whose components neither climb out nor hide a NUL.
bool IsContainedPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  if (!path.empty() && path.front() == '/') return false;
  size_t start = 0;
  // The bound includes path.size(), so the part after the last slash is checked too. In "a/../b"
  // the second part, from 2 to 4, is ".." and fails, while "a..b" is a single harmless name.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void AddOnce(std::vector<std::string>* list, std::string entry) {
  if (entry.empty()) return;
  if (std::find(list->begin(), list->end(), entry) == list->end()) {
    list->push_back(std::move(entry));
  }
}

}  // namespace

Bundle::Bundle(BundleInfo info, std::string resource_path,
               std::vector<std::string> preferred_locales)
    : info_(std::move(info)), resource_path_(std::move(resource_path)) {
  for (const std::string& locale : preferred_locales) {
    // language[_region][.codeset][@modifier]
    const std::string tag = locale.substr(0, locale.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    AddOnce(&search_localizations_, tag);
    AddOnce(&search_localizations_, tag.substr(0, tag.find('_')));
  }
  // For "en_US" the list already holds "en", so this adds nothing and the earlier position stands.
  AddOnce(&search_localizations_, "en");
  AddOnce(&search_localizations_, "Base");
}

std::optional<std::string> Bundle::PathForResource(
    std::string_view name, std::string_view type, std::string_view subfolder,
    std::string_view localization) const {
  std::string relative(subfolder);
  if (!relative.empty() && relative.back() != '/') relative += '/';
  relative += name;
  if (!type.empty()) {
    relative += '.';
    relative += type;
  }
  if (name.empty() || !IsContainedPath(relative)) return std::nullopt;
  if (!localization.empty()) {
    // A localization has to be a single folder name, so a slash is refused as well.
    if (!IsContainedPath(localization) ||
        localization.find('/') != std::string_view::npos) {
      return std::nullopt;
    }
    return FindIn(std::string(localization) + ".lproj", relative);
  }
  if (auto found = FindIn("", relative)) return found;
  for (const std::string& language : search_localizations_) {
    if (auto found = FindIn(language + ".lproj", relative)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> Bundle::FindIn(std::string_view folder,
                                          const std::string& relative) const {
  std::string path = resource_path_;
  path += '/';
  if (!folder.empty()) {
    path += folder;
    path += '/';
  }
  path += relative;
  if (!IsRegularFile(path)) return std::nullopt;
  return path;
}

}  // namespace platform

/*
 * Turns the bundle's desktop entry into a list of MIME types. Current() runs Load() once, which
 * reads the whole file and hands its text to Parse(); Parse() cuts lines, and then list items, off
 * the front of a view.
 */
#include "desktop/mac/Desktop/Application/importable_types.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/bundle.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::vector<std::string> Load() {
  const std::optional<std::string> path = platform::Platform::Current()->bundle().PathForResource(
      ImportableTypes::kDesktopEntryName, ImportableTypes::kDesktopEntryType);
  std::ifstream in;
  if (path) in.open(*path);
  std::stringstream text;
  if (in) text << in.rdbuf();
  // A stream that was never opened still tests as good, so a missing path needs its own check.
  if (!path || !in) {
    LOG(ERROR) << "The desktop entry cannot be read; imports take any file";
    return {};
  }
  return ImportableTypes::Parse(text.str());
}

}  // namespace

std::vector<std::string> ImportableTypes::Parse(std::string_view desktop_entry) {
  std::vector<std::string> types;
  bool in_entry = false;
  while (!desktop_entry.empty()) {
    const size_t end = desktop_entry.find('\n');
    const std::string_view line = Trimmed(desktop_entry.substr(0, end));
    // A last line without a newline empties the view, which ends the loop.
    desktop_entry.remove_prefix(end == std::string_view::npos ? desktop_entry.size() : end + 1);
    if (!line.empty() && line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    constexpr std::string_view kKey = "MimeType=";
    if (!in_entry || line.substr(0, kKey.size()) != kKey) continue;
    std::string_view list = line.substr(kKey.size());
    while (!list.empty()) {
      const size_t semicolon = list.find(';');
      const std::string_view type = Trimmed(list.substr(0, semicolon));
      list.remove_prefix(semicolon == std::string_view::npos ? list.size() : semicolon + 1);
      // 17 is the length of "x-scheme-handler/"; doubled semicolons give the empty items.
      if (type.empty() || type.substr(0, 17) == "x-scheme-handler/") continue;
      types.emplace_back(type);
    }
  }
  return types;
}

const std::vector<std::string>& ImportableTypes::Current() {
  // Never deleted, so the reference stays valid until the process ends.
  static const std::vector<std::string>* const types = new std::vector<std::string>(Load());
  return *types;
}

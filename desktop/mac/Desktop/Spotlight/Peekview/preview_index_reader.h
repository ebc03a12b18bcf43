// The preview program's own reader of the program's document index: opens
// it read-only and finds one item by its identifier (a bound parameter).
//
// Thread contract: one thread.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_PEEKVIEW_PREVIEW_INDEX_READER_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_PEEKVIEW_PREVIEW_INDEX_READER_H_

#include <optional>
#include <string>
#include <variant>

struct sqlite3;

namespace peekview {

struct PreviewItem {
  std::optional<std::string> title;
  std::optional<std::string> content_description;
};

struct NotFound {};

struct ReadError {
  std::string message;
};

using FindResult = std::variant<PreviewItem, NotFound, ReadError>;

class PreviewIndexReader {
 public:
  // The index file of the program whose data folder is `data_folder`.
  static std::string IndexPath(const std::string& data_folder);

  explicit PreviewIndexReader(std::string path);
  ~PreviewIndexReader();

  PreviewIndexReader(const PreviewIndexReader&) = delete;
  PreviewIndexReader& operator=(const PreviewIndexReader&) = delete;

  // The item of `identifier` among the items of `content_type`. A missing
  // index file finds nothing.
  FindResult Find(const std::string& identifier, const std::string& content_type);

 private:
  const std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace peekview

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_PEEKVIEW_PREVIEW_INDEX_READER_H_

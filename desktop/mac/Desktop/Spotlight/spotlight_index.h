// The local document index that stands in for the system's search index:
// one item per document, written by the program and read by the preview
// program. Every operation says whether it took effect; a failure carries
// a message that names no user content.
//
// Thread contract: implementations may be called from any thread; each
// call is atomic with respect to the others.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_SPOTLIGHT_INDEX_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_SPOTLIGHT_INDEX_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct SpotlightItem {
  std::string unique_id;  // "<user id>/<thread id>"
  std::string domain;     // "<user id>/thread"
  std::string identifier;
  std::string title;
  std::optional<std::string> content_description;
  std::string kind;
  std::string content_type;

  bool operator==(const SpotlightItem&) const = default;
};

// The outcome of one index call.
class IndexStatus {
 public:
  static IndexStatus Ok() { return IndexStatus(); }
  static IndexStatus Error(std::string message) {
    return IndexStatus(std::move(message));
  }

  bool ok() const { return !error_.has_value(); }
  const std::string& message() const { return *error_; }

 private:
  IndexStatus() = default;
  explicit IndexStatus(std::string message) : error_(std::move(message)) {}

  std::optional<std::string> error_;
};

class SpotlightIndex {
 public:
  virtual ~SpotlightIndex() = default;

  // Adds the items, replacing those with the same unique id; all or none.
  virtual IndexStatus IndexItems(const std::vector<SpotlightItem>& items) = 0;
  virtual IndexStatus DeleteItems(const std::vector<std::string>& unique_ids) = 0;
  virtual IndexStatus DeleteDomain(const std::string& domain) = 0;
  virtual IndexStatus DeleteAll() = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_SPOTLIGHT_INDEX_H_

// What the indexer of one account reads of that account: its debug switch,
// its stored documents and their thumbnails.
//
// Thread contract: called on the indexer's queue, and on the thread that
// plans a change set; implementations read through the store's snapshots.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_SPOTLIGHT_SOURCE_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_SPOTLIGHT_SOURCE_H_

#include <optional>
#include <string>

namespace syncer {
class Document;
}  // namespace syncer

class SpotlightSource {
 public:
  virtual ~SpotlightSource() = default;

  virtual bool DebugEnabled() = 0;
  // The stored document `id` (a temporary id followed to its real one);
  // none when it is not stored or cannot be read.
  virtual std::optional<syncer::Document> LoadDocument(const std::string& id) = 0;
  // The data of the document's thumbnail parcel; none when there is none or
  // it cannot be read.
  virtual std::optional<std::string> ThumbnailData(
      const std::string& document_id) = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_SPOTLIGHT_SOURCE_H_

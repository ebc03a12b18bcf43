// SpotlightSource over the account's engine owner: the debug switch and the
// store come from the indexer's delegate.
//
// Thread contract: as SpotlightSource; the delegate outlives it.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_DATABASE_SPOTLIGHT_SOURCE_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_DATABASE_SPOTLIGHT_SOURCE_H_

#include <optional>
#include <string>

#include "desktop/mac/Desktop/Spotlight/spotlight_source.h"

class SpotlightIndexerDelegate;

class DatabaseSpotlightSource : public SpotlightSource {
 public:
  explicit DatabaseSpotlightSource(SpotlightIndexerDelegate* delegate)
      : delegate_(delegate) {}

  bool DebugEnabled() override;
  std::optional<syncer::Document> LoadDocument(const std::string& id) override;
  std::optional<std::string> ThumbnailData(
      const std::string& document_id) override;

 private:
  SpotlightIndexerDelegate* const delegate_;
};

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_DATABASE_SPOTLIGHT_SOURCE_H_

// A SpotlightSource for tests: documents and thumbnails in maps, and the
// debug switch.
//
// Thread contract: filled before the indexer runs; read on any thread.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_TESTING_FAKE_SPOTLIGHT_SOURCE_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_TESTING_FAKE_SPOTLIGHT_SOURCE_H_

#include <map>
#include <optional>
#include <string>

#include "desktop/mac/Desktop/Spotlight/spotlight_source.h"
#include "syncer.pb.h"

namespace spotlight_testing {

class FakeSpotlightSource : public SpotlightSource {
 public:
  bool DebugEnabled() override { return debug; }
  std::optional<syncer::Document> LoadDocument(const std::string& id) override {
    const auto found = documents.find(id);
    if (found == documents.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> ThumbnailData(
      const std::string& document_id) override {
    const auto found = thumbnails.find(document_id);
    if (found == thumbnails.end()) return std::nullopt;
    return found->second;
  }

  bool debug = false;
  std::map<std::string, syncer::Document> documents;
  std::map<std::string, std::string> thumbnails;
};

}  // namespace spotlight_testing

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_TESTING_FAKE_SPOTLIGHT_SOURCE_H_

// The program's document indexers: one SQLite index under the data folder
// shared by every account's DruxSpotlight, and the operations that work
// without an indexer (wiping every item, removing an older scheme's files).
//
// Thread contract: made and used on the main thread; the index it owns
// outlives the indexers it makes.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_DRUX_SPOTLIGHT_INDEXERS_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_DRUX_SPOTLIGHT_INDEXERS_H_

#include <memory>
#include <string>

#include "desktop/mac/Desktop/Core/spotlight_indexer.h"

class SpotlightIndex;

class DruxSpotlightIndexers : public SpotlightIndexers {
 public:
  // Opens the index under `data_directory`; none (logged) when it cannot
  // be opened, and the program then indexes nothing.
  static std::unique_ptr<DruxSpotlightIndexers> Open(
      const std::string& data_directory);
  // Over an index of the caller's (tests, benchmarks); not owned.
  explicit DruxSpotlightIndexers(SpotlightIndex* index);
  ~DruxSpotlightIndexers() override;

  std::unique_ptr<SpotlightIndexer> New(
      const std::string& user_id, SpotlightIndexerDelegate* delegate) override;
  // Removes, when they exist, the older scheme's cache folder under the
  // home folder, "DruxSpotlight.storeData" and "<user id>.storage" in
  // `data_directory`; failures are ignored.
  void WipeOldSpotlightData(const std::string& data_directory,
                            const std::string& user_id) override;
  // Removes every item of every account.
  void WipeAllSpotlightData() override;

 private:
  std::unique_ptr<SpotlightIndex> owned_index_;
  SpotlightIndex* const index_;
};

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_DRUX_SPOTLIGHT_INDEXERS_H_

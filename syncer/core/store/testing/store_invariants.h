// Checks that what the store derives from its objects follows from them: the
// persisted list entries equal a rebuild from every stored object, and the
// in-memory indexes equal those a fresh start computes. Randomized tests run
// them after their steps.
//
// Thread contract: the test's thread, with no write under way.

#ifndef SYNCER_CORE_STORE_TESTING_STORE_INVARIANTS_H_
#define SYNCER_CORE_STORE_TESTING_STORE_INVARIANTS_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "syncer/db/db.h"

namespace syncer {
class LocalIndexes;
class Storage;
}  // namespace syncer

namespace syncer::testing {

// The "index/" records a rebuild from every stored object writes.
std::map<std::string, std::string> RebuiltIndexRecords(
    Storage* storage, const std::string& user_id);
// The "index/" records stored.
std::map<std::string, std::string> StoredIndexRecords(db::DB* db);
// Expects the two equal, but for the lists no rebuild from the objects alone
// can reproduce; false when they differ.
bool ExpectSameIndexRecords(const std::map<std::string, std::string>& stored,
                            const std::map<std::string, std::string>& rebuilt);

// The in-memory indexes a fresh start computes from the stored objects, as
// the facade's initialisation does.
std::unique_ptr<LocalIndexes> FreshLocalIndexes(Storage* storage,
                                                const std::string& user_id);

// What to ask both index sets beside their counts and lists.
struct LocalIndexProbes {
  // Asked whether each is a member of `company`.
  std::vector<std::string> user_ids;
  std::string company_id;
  // Asked for their threads.
  std::vector<std::string> document_ids;
};
// False when they differ.
bool ExpectSameLocalIndexes(LocalIndexes* live, LocalIndexes* fresh,
                            const LocalIndexProbes& probes);

}  // namespace syncer::testing

#endif  // SYNCER_CORE_STORE_TESTING_STORE_INVARIANTS_H_

// What one handler call may leave in an account's store, checked from the
// store's records after the call: the fuzz world runs it after every input.
//
// The checks look at what the call itself wrote, the objects of its change
// set, against everything stored:
//   - types: every folder link, member, invitation and folder parent names
//     an object of the type its field expects, by its own text and by what
//     it resolves to through a temp-id mapping, or names nothing stored;
//   - cycles: no edge the call added to the folder tree (a folder's parent,
//     a folder's link into a folder) makes a folder its own ancestor;
//   - lists: no list the call changed holds an id twice, and no two records
//     the call made are one current membership, or one live link, twice;
//   - the change set: every object it holds is stored.
//
// Ids are resolved through the store's key layout, read directly, so that
// the checks do not lean on the handlers' code they check.
//
// Thread contract: one call at a time, on a store no one else writes
// meanwhile.

#ifndef SYNCER_APP_HANDLERS_TESTING_CALL_INVARIANTS_H_
#define SYNCER_APP_HANDLERS_TESTING_CALL_INVARIANTS_H_

#include <set>
#include <string>
#include <utility>

namespace syncer {

class Changes;
class Database;

namespace testing {

class CallInvariants {
 public:
  // Notes the folder tree as it stands before the calls to check; it must
  // stay so until the next call is checked. `database` is not owned.
  explicit CallInvariants(Database* database);
  ~CallInvariants();

  CallInvariants(const CallInvariants&) = delete;
  CallInvariants& operator=(const CallInvariants&) = delete;

  // "" when the call, whose change set is `changes`, left the store sound;
  // otherwise the first thing that broke, with its ids.
  std::string Check(const Changes& changes) const;

 private:
  Database* const database_;
  // (folder, container) pairs: parents and folder links.
  std::set<std::pair<std::string, std::string>> edges_before_;
  // Whether edges_before_ holds the whole tree; a check without it fails.
  const bool edges_read_;
};

}  // namespace testing
}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_TESTING_CALL_INVARIANTS_H_

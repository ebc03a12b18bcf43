/*
 * Derives the store's lists and in-memory indexes a second time and compares them with the ones in
 * use. For the persisted lists, every stored object is run through its type's index hook into a
 * batch that is never written, and the puts in it are matched against the records under "index/".
 * For the in-memory side, a new LocalIndexes is primed from storage and then asked the same
 * questions as the live one. Both comparisons carry on after a difference, so one run reports them
 * all, and return false at the end.
 */
#include "syncer/core/store/testing/store_invariants.h"

#include <algorithm>
#include <cstdio>

#include "gtest/gtest.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "syncer/db/scan.h"

namespace syncer::testing {
namespace {

// Collects the keys and values a batch puts (deletions are ignored: a
// rebuild only adds).
class PutCollector : public db::WriteBatch::Handler {
 public:
  // A key put twice keeps its last value, as it would if the batch were written to the database.
  void Put(const db::Slice& key, const db::Slice& value) override {
    records[key.ToString()] = value.ToString();
  }
  void Delete(const db::Slice&) override {}
  std::map<std::string, std::string> records;
};

// Bytes outside 32 to 126 become "\x" and two hex digits, so a byte of 10 prints as "\x0a". The
// loop variable is unsigned so that bytes from 128 up are not sign-extended into longer hex. A
// backslash in the key is left as it is, so the result is for reading, not for turning back into a
// key.
std::string Printable(const std::string& key) {
  std::string out;
  for (unsigned char c : key) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// "Thread/messages/unread" follows whichever of a thread and the signed-in
// user's member record was written last (the thread by its unread count,
// the member by the seen sequence), so no rebuild from the objects alone
// can reproduce it.
bool Compared(const std::string& key) {
  return !key.starts_with("index/Thread/messages/unread/");
}

}  // namespace

// The batch serves only as a recorder: it is iterated, not written, so the puts gathered in it
// never reach the database. The hooks run with a null change set.
std::map<std::string, std::string> RebuiltIndexRecords(
    Storage* storage, const std::string& user_id) {
  db::WriteBatch batch;
  Index index(storage->db());
  EXPECT_TRUE(storage->ReadAll(
      [&](const Type& type, const db::Slice&, const Object& object) {
        type.UpdateIndexes(&batch, storage, &index, user_id, object, false,
                           nullptr);
      },
      ""));
  PutCollector collector;
  EXPECT_TRUE(batch.Iterate(&collector).ok());
  return collector.records;
}

std::map<std::string, std::string> StoredIndexRecords(db::DB* db) {
  std::map<std::string, std::string> out;
  // Returning true keeps the scan going to the end of the prefix.
  EXPECT_TRUE(ScanPrefix(db, "index/", /*fill_cache=*/true,
                         [&](const db::Slice& key, const db::Slice& value) {
                           out[key.ToString()] = value.ToString();
                           return true;
                         })
                  .ok());
  return out;
}

// The first pass finds stored keys that the rebuild lacks or gives another value; the second finds
// rebuilt keys that are not stored. With stored {a:1, b:2} and rebuilt {a:1, b:3, c:4}, b is
// reported as "stored only" and c as "rebuilt only".
bool ExpectSameIndexRecords(const std::map<std::string, std::string>& stored,
                            const std::map<std::string, std::string>& rebuilt) {
  bool same = true;
  for (const auto& [key, value] : stored) {
    if (!Compared(key)) continue;
    auto it = rebuilt.find(key);
    if (it == rebuilt.end() || it->second != value) {
      ADD_FAILURE() << "stored only: " << Printable(key);
      same = false;
    }
  }
  for (const auto& [key, value] : rebuilt) {
    // Presence is enough here: the first pass has already compared the values of keys found in
    // both, and testing them again would report one difference twice.
    if (!Compared(key) || stored.count(key) > 0) continue;
    ADD_FAILURE() << "rebuilt only: " << Printable(key);
    same = false;
  }
  return same;
}

// The order matters: the types are loaded first, then the user's member records are added through
// the loaded threads, and only then do the types initialise from the finished payload.
std::unique_ptr<LocalIndexes> FreshLocalIndexes(Storage* storage,
                                                const std::string& user_id) {
  auto fresh = std::make_unique<LocalIndexes>(
      user_id, proto::rollouts::RolloutState());
  Payload primed;
  for (proto::id::Type type : Type::primed_types()) {
    EXPECT_TRUE(storage->LoadType(type, &primed));
  }
  // Thread members are not among the primed types, so they are fetched one by one. A thread with
  // no member id, an unreadable member or a member of another user adds nothing.
  for (const Thread& thread : primed.threads()) {
    ThreadMember member;
    if (!thread.member_id().empty() &&
        storage->Read(thread.member_id(), &member, true) &&
        member.user_id() == user_id) {
      *primed.add_thread_members() = member;
    }
  }
  Type::EnumerateTypes([&](const Type& type) {
    type.InitializeLocalIndexesForType(storage, fresh.get(), primed);
  });
  return fresh;
}

bool ExpectSameLocalIndexes(LocalIndexes* live, LocalIndexes* fresh,
                            const LocalIndexProbes& probes) {
  bool same = true;
  // Records a difference without ending the test, so the later comparisons still run.
  const auto expect = [&same](bool equal, const std::string& what) {
    if (equal) return;
    ADD_FAILURE() << "in-memory " << what << " differs from a fresh start";
    same = false;
  };
  expect(live->MessageThreadsNumUnread() == fresh->MessageThreadsNumUnread(),
         "count of unread message threads");
  expect(live->TwoPersonMessageThreadsNumUnread() ==
             fresh->TwoPersonMessageThreadsNumUnread(),
         "count of unread two-person threads");
  expect(live->SignalsNumUnseen() == fresh->SignalsNumUnseen(),
         "count of unseen signals");
  expect(live->SeenSignalsUsec() == fresh->SeenSignalsUsec(),
         "seen signals time");
  for (const char* name :
       {"Signal/unread", "Contact/recent", "Contact/siteInvite",
        "Contact/site", "Contact/sharing"}) {
    LocalIndexes::IdList a;
    LocalIndexes::IdList b;
    live->LoadIndex(name, &a);
    fresh->LoadIndex(name, &b);
    // Sorting drops the order from the comparison but keeps repeats: an id listed twice on one
    // side and once on the other still differs.
    std::sort(a.begin(), a.end());  // ties may come in any order
    std::sort(b.begin(), b.end());
    expect(a == b, std::string("list ") + name);
  }
  // Membership and document threads are looked up by id, so a difference shows only for ids the
  // caller put in the probes.
  for (const std::string& user : probes.user_ids) {
    expect(live->IsUserIdInCompany(user, probes.company_id) ==
               fresh->IsUserIdInCompany(user, probes.company_id),
           "company membership of " + user);
  }
  for (const std::string& document : probes.document_ids) {
    // Declared inside the loop so that each lookup starts from empty strings and no thread carries
    // over from the document before.
    std::string live_thread;
    std::string fresh_thread;
    const bool in_live = live->GetThreadIdForDocumentId(document, &live_thread);
    const bool in_fresh =
        fresh->GetThreadIdForDocumentId(document, &fresh_thread);
    expect(in_live == in_fresh && live_thread == fresh_thread,
           "thread of " + document);
  }
  return same;
}

}  // namespace syncer::testing

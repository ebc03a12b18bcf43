// Random sequences of local edits, server updates, deletions, uploads (with
// temp ids renamed by the answer), failed uploads and tombstones. Afterwards
// the stored list entries must equal a rebuild from the stored objects, and
// the in-memory indexes must equal a fresh start from them.

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/store_invariants.h"
#include "syncer/core/store/testing/test_store.h"
#include "syncer/core/store/type.h"
#include "teams_common.pb.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using testing::TestStore;

// The character after "abcA" differs by kind of object: E for users, A for threads, D for
// messages, as in LocalCreate's "temp:D". LocalEdit finds an object's type from its id alone, so a
// new id here has to carry the character of its kind.
constexpr char kUser[] = "abcAEuser01";
constexpr char kOtherUser[] = "abcAEuser02";
constexpr char kCompany[] = "abcAccomp01";
constexpr char kWorkgroup[] = "abcARwrkgp1";

// With DRUX_PROPERTY_TRACE set, every step is printed (to replay a seed given
// in DRUX_PROPERTY_SEED).
void Trace(const char* step, const google::protobuf::Message& message) {
  // Only the variable's presence counts, so setting it to an empty value turns tracing on as well.
  if (getenv("DRUX_PROPERTY_TRACE") == nullptr) return;
  fprintf(stderr, "%s %s\n", step, message.ShortDebugString().c_str());
}

// Drives one store through steps drawn from a seeded generator, playing both the server and the
// local handlers. The counters below carry what the steps must agree on: sequences that only rise,
// and times that never go back.
class StoreModel {
 public:
  explicit StoreModel(uint32_t seed) : random_(seed) {}

  // The generator follows the servers' rules: one member record per user and
  // thread (the signed-in user's is named by the thread's member_id), one
  // company member per user, and a thread withdrawn with all its objects.
  // The signed-in user's record comes first, as in every first sync.
  void RunSteps(int steps) {
    User self;
    self.set_id(kUser);
    self.set_sequence(NextSequence());
    self.set_part_checksum(1);
    ServerWrite(std::make_unique<User>(self));
    for (int i = 0; i < steps; ++i) Step();
  }

  // Works from the stored objects through storage(), while StoredIndexRecords reads what the steps
  // left in the database. The two maps are therefore independent accounts of the same index.
  std::map<std::string, std::string> RebuiltIndexRecords() {
    return testing::RebuiltIndexRecords(store_.storage(), kUser);
  }
  std::map<std::string, std::string> StoredIndexRecords() {
    return testing::StoredIndexRecords(store_.db());
  }
  std::unique_ptr<LocalIndexes> FreshLocalIndexes() {
    return testing::FreshLocalIndexes(store_.storage(), kUser);
  }
  // The indexes that lived through all the steps, to be held against FreshLocalIndexes. The
  // pointer comes from store_, so use it only while the model is alive.
  LocalIndexes* live() { return store_.local_indexes(); }

 private:
  // The distribution includes both ends, hence n - 1: Pick(3) gives 0, 1 or 2. n must be at least
  // 1, which is why LocalEdit returns on an empty list before drawing.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Coin() { return Pick(2) == 0; }
  // One counter serves server writes and upload answers of every kind, so each has a sequence
  // above all earlier ones. The first value is 1.
  int64_t NextSequence() { return ++sequence_; }

  std::string ThreadId(int i) { return "abcAAthrd0" + std::to_string(i); }
  // Used for a thread's member_id and for the id of the signed-in user's member record, which must
  // agree for the same i.
  std::string OwnMemberId(int i) { return "abcAFmemb0" + std::to_string(i); }

  void Step() {
    // Ten equal chances: three for a server write, two for a local edit, one for a local message,
    // two for an upload, one for a tombstone and one for a deletion by the server. A quarter of
    // the uploads are told to fail, about one step in twenty.
    switch (Pick(10)) {
      case 0:
      case 1:
      case 2:
        ServerWrite(RandomServerObject());
        break;
      case 3:
      case 4:
        LocalEdit();
        break;
      case 5:
        LocalCreate();
        break;
      case 6:
      case 7:
        Upload(/*fail=*/Pick(4) == 0);
        break;
      case 8:
        TombstoneSomething();
        break;
      default:
        ServerWrite(RandomServerObject(/*deleted=*/true));
        break;
    }
  }

  // Builds one object of a random kind. Ids come from small pools, so later calls often hit an
  // object already stored and exercise the change from old to new state, not just insertion.
  std::unique_ptr<Object> RandomServerObject(bool deleted = false) {
    const int64_t sequence = NextSequence();
    const int thread_index = Pick(3);
    const std::string thread = ThreadId(thread_index);
    std::unique_ptr<Object> out;
    switch (Pick(9)) {
      case 0: {
        auto t = std::make_unique<Thread>();
        t->set_id(thread);
        t->set_inbox_position(Pick(1000));
        t->set_unread_count(Pick(3));
        t->set_thread_class(Coin() ? proto::threads::ThreadEnum::GROUP_CHAT
                                   : proto::threads::ThreadEnum::DOCUMENT);
        t->set_starred(Coin());
        t->set_personal(Coin());
        t->set_shared_with_me(Coin());
        t->set_member_added_usec(Pick(1000));
        t->set_author_id(Coin() ? kUser : kOtherUser);
        t->set_created_usec(Pick(1000));
        t->set_title("Thread " + std::to_string(Pick(5)));
        t->set_member_id(OwnMemberId(thread_index));
        t->mutable_inbox_record()->set_max_inbox_visible_message_sequence(
            Pick(5));
        t->set_seen_message_sequence(Pick(5));
        out = std::move(t);
        break;
      }
      case 1: {
        auto m = std::make_unique<ThreadMember>();
        const bool own = Coin();
        // The id and the user id follow the same coin, so a record never changes its user: for
        // thread 1, "abcAFmemb01" is always kUser and "abcAFothr01" always kOtherUser.
        m->set_id(own ? OwnMemberId(thread_index)
                      : "abcAFothr0" + std::to_string(thread_index));
        m->set_thread_id(thread);
        m->set_root_id(thread);
        m->set_user_id(own ? kUser : kOtherUser);
        m->set_seen_message_sequence(Pick(6));
        m->set_disabled(Pick(4) == 0);
        out = std::move(m);
        break;
      }
      case 2: {
        auto m = std::make_unique<Message>();
        m->set_id("abcADmesg0" + std::to_string(Pick(6)));
        // The thread is drawn apart from the message id, so a message already stored may come back
        // under another thread, and the indexes must then move it.
        m->set_thread_id(thread);
        m->set_root_id(thread);
        m->set_created_usec(Pick(1000));
        m->set_text("text");
        out = std::move(m);
        break;
      }
      case 3: {
        auto c = std::make_unique<Contact>();
        c->set_id("abcAJcont0" + std::to_string(Pick(4)));
        c->set_root_id(kUser);
        // Users 02 to 04, never kUser. Four contact ids share three users, so two contacts can
        // name the same user and a contact can change its user.
        c->set_user_id("abcAEuser0" + std::to_string(2 + Pick(3)));
        c->set_affinity(Pick(5));
        c->set_robot(Pick(5) == 0);
        // Gives now, 50,000 seconds ago or 100,000 seconds ago, the last being more than a day.
        // The LL keeps the product in 64 bits; 100,000 seconds in microseconds does not fit a
        // 32-bit int.
        c->set_last_direct_message_usec(store_.clock()->NowMicros() -
                                        Pick(3) * 50000LL * 1000000);
        out = std::move(c);
        break;
      }
      case 4: {
        auto s = std::make_unique<Signal>();
        s->set_id("abcAesign0" + std::to_string(Pick(4)));
        s->set_root_id(kUser);
        // Notifications are dated when they happen; the user sees and reads
        // them later, at that later time.
        now_usec_ += 1 + Pick(5);
        s->set_display_usec(now_usec_);
        s->set_unseen_usec(now_usec_);
        s->set_unread_usec(now_usec_);
        // Zero to two microseconds before the display time, and absent half the time, so signals
        // with and without a badge time both occur.
        if (Coin()) s->set_badge_usec(now_usec_ - Pick(3));
        if (Coin()) s->set_thread_id(thread);
        out = std::move(s);
        break;
      }
      case 5: {
        auto u = std::make_unique<User>();
        u->set_id(kUser);
        // Seen and read "now": the times only move forward.
        if (Coin()) seen_usec_ = now_usec_;
        // Tossed apart from the coin for seen_usec_, so either time may be ahead of the other. On
        // tails the earlier value is sent again.
        if (Coin()) read_usec_ = now_usec_;
        u->set_seen_signals_usec(seen_usec_);
        u->set_read_signals_usec(read_usec_);
        u->set_name("Me");
        out = std::move(u);
        break;
      }
      case 6: {
        auto d = std::make_unique<Document>();
        d->set_id("abcABdocmt" + std::to_string(Pick(3)));
        d->set_thread_id(thread);
        d->set_root_id(thread);
        d->set_title("Doc");
        out = std::move(d);
        break;
      }
      case 7: {
        auto m = std::make_unique<CompanyMember>();
        const int i = Pick(3);
        m->set_id("abcAdcmem0" + std::to_string(i));
        m->set_company_id(kCompany);
        m->set_root_id(kCompany);
        // The user follows from the same i as the id, which keeps one company member per user:
        // "abcAdcmem01" is always "abcAEuser03".
        m->set_user_id("abcAEuser0" + std::to_string(2 + i));
        m->set_disabled(Pick(4) == 0);
        out = std::move(m);
        break;
      }
      default: {
        auto m = std::make_unique<WorkgroupMember>();
        m->set_id("abcASwmem0" + std::to_string(Pick(3)));
        m->set_workgroup_id(kWorkgroup);
        m->set_root_id(kWorkgroup);
        // Unlike the company member above, the user is drawn separately from the id, so a record
        // can change its user and two records can name the same one.
        m->set_user_id("abcAEuser0" + std::to_string(2 + Pick(3)));
        out = std::move(m);
        break;
      }
    }
    std::unique_ptr<Type> type = Type::Get(*out);
    // The kinds share no typed setters here, so the common fields are set by number. Every kind
    // built above must have field 2 as int64, 103 as uint64 and 3 as bool, since protobuf
    // reflection aborts on a missing field or a wrong type.
    const google::protobuf::Reflection* reflection = out->GetReflection();
    const google::protobuf::Descriptor* descriptor = out->GetDescriptor();
    reflection->SetInt64(out.get(), descriptor->FindFieldByNumber(2), sequence);
    reflection->SetUInt64(out.get(), descriptor->FindFieldByNumber(103),
                          1000 + sequence);
    if (deleted) {
      reflection->SetBool(out.get(), descriptor->FindFieldByNumber(3), true);
    }
    return out;
  }

  void ServerWrite(std::unique_ptr<Object> object) {
    Trace("server", *object);
    Payload payload;
    Type::AddCopyToPayload(&payload, *object);
    // A new Changes for each write, so nothing collected for one update carries over into the
    // next.
    Changes changes(Changes::Source::SYNC, store_.clock());
    // A failed ASSERT leaves only this function. The remaining steps still run, and the test stops
    // at its HasFailure check after the seed's comparisons.
    ASSERT_TRUE(
        store_.storage()->UpdateFromNetwork(payload, &changes, Source::LISTEN));
  }

  // A handler's read-change-write of a stored object.
  void LocalEdit() {
    // The ids are copied out first, so the draw and the write happen after the scan has ended.
    // Every stored object has the same chance, whatever its kind.
    std::vector<std::string> ids;
    store_.storage()->ReadAll(
        [&](const Type&, const db::Slice& id, const Object&) {
          ids.push_back(id.ToString());
        },
        "");
    if (ids.empty()) return;
    const std::string id = ids[Pick(static_cast<int>(ids.size()))];
    std::unique_ptr<Type> type = Type::Get(db::Slice(id));
    std::unique_ptr<Object> object = type->CreateObject();
    // A type that creates no object, or an id that cannot be read, makes this step do nothing.
    if (object == nullptr || !store_.storage()->Read(id, object.get(), false)) {
      return;
    }
    // Each branch changes one field and adds the number that goes with it to dirty: 13 accompanies
    // a message's text both here and in LocalCreate. A new branch needs both parts.
    if (auto* thread = dynamic_cast<Thread*>(object.get())) {
      thread->set_starred(!thread->starred());
      thread->add_dirty(58);
    } else if (auto* message = dynamic_cast<Message*>(object.get())) {
      message->set_text("edited");
      message->add_dirty(13);
    } else if (auto* contact = dynamic_cast<Contact*>(object.get())) {
      contact->set_affinity(contact->affinity() + 1);
      contact->add_dirty(7);
    } else if (auto* member = dynamic_cast<ThreadMember*>(object.get())) {
      member->set_seen_message_sequence(member->seen_message_sequence() + 1);
      member->add_dirty(9);
    } else {
      // The other kinds, such as users, signals and documents, are changed only by the server in
      // this model.
      return;
    }
    Trace("local", *object);
    ASSERT_TRUE(store_.WriteLocal(*object));
  }

  void LocalCreate() {
    Message message;
    // The counter gives each local message its own id: "temp:Dlocal1", then "temp:Dlocal2".
    // Nothing checks that the thread is stored, so a message may precede its thread.
    message.set_id("temp:Dlocal" + std::to_string(++created_));
    const std::string thread = ThreadId(Pick(3));
    message.set_thread_id(thread);
    message.set_root_id(thread);
    message.set_created_usec(Pick(1000));
    message.set_text("typed offline");
    message.add_dirty(13);
    ASSERT_TRUE(store_.WriteLocal(message));
  }

  // Claims and answers like the servers: every claimed object comes back
  // with a new sequence, client-made ones under a new server id.
  void Upload(bool fail) {
    Payload request;
    std::string client_id;
    int64_t client_sequence = 0;
    Changes claim(Changes::Source::SYNC, store_.clock());
    // False ends the step with nothing to answer. Otherwise the request is kept whole, because
    // SavePayloads needs it next to the response.
    if (!store_.storage()->ClaimDirtyObjects(&request, &client_id,
                                             &client_sequence, &claim,
                                             proto::rollouts::RolloutState())) {
      return;
    }
    Trace("claim", request);
    if (fail) {
      ASSERT_TRUE(store_.storage()->RevertPendingObjects());
      return;
    }
    Payload response;
    Type::Enumerate(request, [&](const std::string& id, const Type& type,
                                 const Object& object) {
      // Returning true moves on to the next object. SavePayloads then sees a request with objects
      // that the response lacks.
      if (Pick(6) == 0) return true;  // left out of the answer
      std::unique_ptr<Object> answer(object.New());
      answer->MergeFrom(object);
      const google::protobuf::Descriptor* d = answer->GetDescriptor();
      const google::protobuf::Reflection* r = answer->GetReflection();
      r->ClearField(answer.get(), d->FindFieldByNumber(4));
      r->SetInt64(answer.get(), d->FindFieldByNumber(2), NextSequence());
      r->SetUInt64(answer.get(), d->FindFieldByNumber(103), 7);
      // The answer carries the new id in field 1 and the old one, such as "temp:Dlocal1", in field
      // 100, which ties it to the local object. The new id is not drawn from random_, so the seed
      // does not govern it.
      if (ID::IsTempId(id)) {
        const std::string server_id = ID::RandomId(type.code(), "abcA");
        r->SetString(answer.get(), d->FindFieldByNumber(1), server_id);
        r->SetString(answer.get(), d->FindFieldByNumber(100), id);
      }
      Type::AddCopyToPayload(&response, *answer);
      return true;
    });
    Changes changes(Changes::Source::SYNC, store_.clock());
    Trace("answer", response);
    ASSERT_TRUE(store_.storage()->SavePayloads(request, response, &changes));
  }

  void TombstoneSomething() {
    std::vector<proto::id::GroupTombstone> tombstones;
    const auto add = [&](const std::string& root, proto::id::Type type,
                         proto::id::GroupTombstone::TombstoneType kind) {
      proto::id::GroupTombstone tombstone;
      tombstone.set_root_id(root);
      tombstone.set_group_id_type(type);
      tombstone.set_tombstone_type(kind);
      // Up to nine below the latest sequence: at 40 the mark lies between 31 and 40, so recent
      // objects can fall on either side of it. No new sequence is used up.
      tombstone.set_sequence(sequence_ - Pick(10));
      tombstones.push_back(tombstone);
    };
    switch (Pick(4)) {
      case 0:  // messages deleted up to a sequence
        add(ThreadId(Pick(3)), proto::id::MESSAGE,
            proto::id::GroupTombstone::MAX_SEQUENCE);
        break;
      case 1: {  // access to a thread withdrawn
        const std::string thread = ThreadId(Pick(3));
        // A tombstone names a single type, so withdrawing a thread takes one for the thread and
        // one for each kind that RandomServerObject roots in it. A new kind rooted in threads
        // belongs in this list.
        for (proto::id::Type type :
             {proto::id::THREAD, proto::id::DOCUMENT, proto::id::MESSAGE,
              proto::id::THREAD_MEMBER}) {
          add(thread, type, proto::id::GroupTombstone::ALL);
        }
        break;
      }
      case 2:
        add(kUser, Coin() ? proto::id::CONTACT : proto::id::SIGNAL,
            Coin() ? proto::id::GroupTombstone::ALL
                   : proto::id::GroupTombstone::MAX_SEQUENCE);
        break;
      default:
        add(kCompany, proto::id::COMPANY_MEMBER,
            proto::id::GroupTombstone::MAX_SEQUENCE);
        break;
    }
    for (const proto::id::GroupTombstone& tombstone : tombstones) {
      Trace("tomb", tombstone);
      Changes changes(Changes::Source::SYNC, store_.clock());
      store_.storage()->Tombstone(tombstone, &changes);
    }
  }

  // Every draw advances this generator, so adding, removing or reordering a Pick or Coin changes
  // all later steps of a given seed.
  std::mt19937 random_;
  TestStore store_;
  int64_t sequence_ = 0;
  // Moved forward only by new signals. The seen and read times are copied from it and so never run
  // ahead of it.
  int64_t now_usec_ = 0;
  int64_t seen_usec_ = 0;
  int64_t read_usec_ = 0;
  int created_ = 0;
};

TEST(StorePropertyTest, IndexesEqualARebuildAfterRandomSequences) {
  // A short run in CI; DRUX_LONG_PROPERTY_TEST for many more seeds, or
  // DRUX_PROPERTY_SEED for one.
  int first = 1;
  int last = getenv("DRUX_LONG_PROPERTY_TEST") != nullptr ? 500 : 12;
  // Takes precedence over the long run: "37" runs seed 37 alone. atoi turns text without a leading
  // number into 0, which runs as seed 0.
  if (const char* seed = getenv("DRUX_PROPERTY_SEED")) first = last = atoi(seed);
  for (int seed = first; seed <= last; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    StoreModel model(seed);
    model.RunSteps(150);
    testing::ExpectSameIndexRecords(model.StoredIndexRecords(),
                                    model.RebuiltIndexRecords());
    std::unique_ptr<LocalIndexes> fresh = model.FreshLocalIndexes();
    // The list covers the four users the model writes about, 01 to 04, and "abcAEuser00", which no
    // step mentions, so the answer for an unknown user is compared too.
    testing::ExpectSameLocalIndexes(
        model.live(), fresh.get(),
        {{"abcAEuser00", "abcAEuser01", "abcAEuser02", "abcAEuser03",
          "abcAEuser04"},
         kCompany,
         {}});
    // Stops at the first failing seed, whose number SCOPED_TRACE has put in the failure message,
    // ready for DRUX_PROPERTY_SEED.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

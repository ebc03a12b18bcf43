// The records the store leaves are part of its contract with every build
// that reads the same database: the same server data and the same edits
// must leave byte for byte the same records, however the write path is
// made faster. Each seed drives a store through random server objects of
// every indexed type (newer, equal and older versions), local edits of
// stored and client-made objects, uploads answered with server ids, and
// group tombstones; the digest of the whole record set after every step is
// folded into one value, recorded from the store as it was before its write
// path was reworked (and again once it kept the newest server sequence it
// passed over for local edits, which leaves a record of its own, and once
// the dirty markers held the order of local edits; every other record
// stayed as it was).

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include "gtest/gtest.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/random.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/random_objects.h"
#include "syncer/core/store/testing/test_store.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using google::protobuf::FieldDescriptor;
using testing::Chance;
using testing::Draw;
using testing::FromPool;
using testing::Pool;
using testing::PoolId;
using testing::RandomType;
using testing::RandomTypes;
using testing::Randomize;
using testing::ServerRoot;
using testing::TestStore;
using testing::kRandomPoolSize;

constexpr int kSteps = 160;

class Driver {
 public:
  explicit Driver(TestStore* store) : store_(store) {}

  void Step() {
    switch (Draw(10)) {
      case 0: case 1: case 2: case 3:
        Deliver();
        break;
      case 4: case 5: case 6:
        EditLocally();
        break;
      case 7:
        CreateLocally();
        break;
      case 8:
        ClaimAndAnswer();
        break;
      case 9:
        Tombstone();
        break;
    }
  }

 private:
  const RandomType& AnySpec() { return RandomTypes()[Draw(RandomTypes().size())]; }

  std::string AnyId(const RandomType& spec) {
    return PoolId(spec.type_char, static_cast<int>(Draw(kRandomPoolSize)));
  }

  // Server versions of a few objects in one payload, grouped by root.
  void Deliver() {
    Payload payload;
    const int n = 1 + static_cast<int>(Draw(8));
    for (int i = 0; i < n; ++i) {
      const RandomType& spec = AnySpec();
      const std::string id = AnyId(spec);
      Object* object = Type::CreateObjectInPayload(&payload, id);
      ASSERT_NE(object, nullptr);
      Randomize(spec, object);
      if (spec.type == proto::id::SECTION) {
        // A section's root is its thread.
        static_cast<Section*>(object)->set_thread_id(FromPool(Pool::kThread));
      }
      SetHeader(spec.type, id, NextSequence(id), object);
    }
    Changes changes(Changes::Source::SYNC);
    store_->storage()->UpdateFromNetwork(payload, &changes, Source::PARTIAL);
  }

  int64_t NextSequence(const std::string& id) {
    int64_t& sequence = sequences_[id];
    switch (Draw(5)) {
      case 0:  // the stored version again
        return sequence > 0 ? sequence : ++sequence;
      case 1:  // an older one
        return sequence > 1 ? sequence - 1 : ++sequence;
      default:
        return ++sequence;
    }
  }

  void SetHeader(proto::id::Type type, const std::string& id, int64_t sequence,
                 Object* object) {
    const google::protobuf::Descriptor* d = object->GetDescriptor();
    const google::protobuf::Reflection* r = object->GetReflection();
    r->SetString(object, d->FindFieldByName("id"), id);
    r->SetInt64(object, d->FindFieldByName("sequence"), sequence);
    r->SetUInt64(object, d->FindFieldByName("part_checksum"),
                 static_cast<uint64_t>(sequence * 31 + id.size()));
    r->SetString(object, d->FindFieldByName("root_id"),
                 ServerRoot(type, *object, id));
    if (Chance(4)) {
      r->SetInt64(object, d->FindFieldByName("overlay_sequence"), Draw(3));
    }
  }

  // A handler's read-change-write of a stored object.
  void EditLocally() {
    const RandomType& spec = AnySpec();
    const std::string id = AnyId(spec);
    std::unique_ptr<Object> object = Type::Get(spec.type)->CreateObject();
    if (!store_->storage()->Read(id, object.get(), false)) return;
    Randomize(spec, object.get());
    MarkDirty(spec, object.get());
    Write({object.get()});
  }

  // A new object under a temp id, in a stored root, with its root's
  // changed copy when there is one.
  void CreateLocally() {
    const RandomType& spec = AnySpec();
    if (spec.type == proto::id::THREAD || spec.type == proto::id::FOLDER ||
        spec.type == proto::id::WORKGROUP || spec.type == proto::id::USER) {
      return;
    }
    const std::string id = ID::TempId(spec.type);
    std::unique_ptr<Object> object = Type::Get(spec.type)->CreateObject();
    Randomize(spec, object.get());
    const google::protobuf::Descriptor* d = object->GetDescriptor();
    const google::protobuf::Reflection* r = object->GetReflection();
    r->SetString(object.get(), d->FindFieldByName("id"), id);
    r->SetString(object.get(), d->FindFieldByName("root_id"),
                 ServerRoot(spec.type, *object, id));
    r->AddInt32(object.get(), d->FindFieldByName("dirty"), 1);
    std::vector<Object*> objects = {object.get()};
    Thread thread;
    const std::string thread_id = PoolId('A', static_cast<int>(Draw(kRandomPoolSize)));
    if (spec.type == proto::id::MESSAGE &&
        store_->storage()->Read(thread_id, &thread, false)) {
      static_cast<Message*>(object.get())->set_thread_id(thread_id);
      thread.set_inbox_position(1700000000000000 + Draw(100));
      thread.clear_unread_count();
      thread.add_dirty(Thread::kInboxPositionFieldNumber);
      objects.push_back(&thread);
    }
    Write(objects);
  }

  void MarkDirty(const RandomType& spec, Object* object) {
    const google::protobuf::Descriptor* d = object->GetDescriptor();
    const google::protobuf::Reflection* r = object->GetReflection();
    const FieldDescriptor* dirty = d->FindFieldByName("dirty");
    const int n = static_cast<int>(Draw(3));  // 0: a clean rewrite
    for (int i = 0; i < n; ++i) {
      const FieldDescriptor* f =
          d->FindFieldByName(spec.fields[Draw(spec.fields.size())].name);
      r->AddInt32(object, dirty, f->number());
    }
  }

  void Write(const std::vector<Object*>& objects) {
    std::vector<const Object*> list(objects.begin(), objects.end());
    Changes changes(Changes::Source::CLIENT);
    store_->storage()->Write(list, &changes);
  }

  // An upload of every edit, answered with the servers' versions: edits
  // applied, client-made objects under new server ids.
  void ClaimAndAnswer() {
    Payload request;
    std::string client_id;
    int64_t client_sequence = 0;
    Changes claim(Changes::Source::SYNC);
    if (!store_->storage()->ClaimDirtyObjects(&request, &client_id,
                                              &client_sequence, &claim,
                                              proto::rollouts::RolloutState())) {
      return;
    }
    Payload response;
    Type::Enumerate(request, [&](const std::string& id, const Type& type,
                                 const Object& object) {
      if (Chance(6)) return true;  // left out of the answer
      Object* answered = Type::CreateObjectInPayload(&response, id);
      answered->CopyFrom(object);
      const google::protobuf::Descriptor* d = answered->GetDescriptor();
      const google::protobuf::Reflection* r = answered->GetReflection();
      r->ClearField(answered, d->FindFieldByName("dirty"));
      r->ClearField(answered, d->FindFieldByName("pending"));
      std::string server_id = id;
      if (ID::IsTempId(id)) {
        server_id = PoolId(ID::CharFromType(type.code()), 100 + next_server_++);
        r->SetString(answered, d->FindFieldByName("temp_id"), id);
      }
      SetHeader(type.code(), server_id, ++sequences_[server_id], answered);
      return true;
    });
    Changes answer(Changes::Source::SYNC);
    if (Chance(5)) {
      store_->storage()->RevertPendingObjects();
    } else {
      store_->storage()->SavePayloads(request, response, &answer);
    }
  }

  void Tombstone() {
    proto::id::GroupTombstone tombstone;
    const bool thread = Chance(2);
    tombstone.set_root_id(PoolId(thread ? 'A' : 'O', static_cast<int>(Draw(kRandomPoolSize))));
    static const proto::id::Type kGroups[] = {
        proto::id::MESSAGE, proto::id::SECTION, proto::id::THREAD_MEMBER,
        proto::id::FOLDER_OBJECT, proto::id::FOLDER_MEMBER};
    tombstone.set_group_id_type(kGroups[Draw(5)]);
    tombstone.set_tombstone_type(Chance(2) ? proto::id::GroupTombstone::ALL
                                           : proto::id::GroupTombstone::MAX_SEQUENCE);
    tombstone.set_sequence(Draw(4));
    Changes changes(Changes::Source::SYNC);
    store_->storage()->Tombstone(tombstone, &changes);
  }

  TestStore* const store_;
  std::map<std::string, int64_t> sequences_;
  int next_server_ = 0;
};

// FNV-1a over the records in key order, each length-prefixed.
uint64_t Fold(uint64_t hash, const std::string& bytes) {
  const auto add = [&hash](unsigned char c) {
    hash ^= c;
    hash *= 1099511628211ull;
  };
  const uint64_t size = bytes.size();
  for (int i = 0; i < 8; ++i) add(static_cast<unsigned char>(size >> (8 * i)));
  for (unsigned char c : bytes) add(c);
  return hash;
}

uint64_t RecordDigest(const TestStore& store, uint64_t hash) {
  for (const auto& [key, value] : store.Contents()) {
    hash = Fold(Fold(hash, key), value);
  }
  return hash;
}

uint64_t DigestOfRun(uint32_t seed) {
  SeedRandomForTesting(seed);
  TestStore store;
  store.clock()->SetMicros(1700000000000000);
  Driver driver(&store);
  uint64_t digest = 14695981039346656037ull;
  for (int step = 0; step < kSteps; ++step) {
    driver.Step();
    digest = RecordDigest(store, digest);
  }
  return digest;
}

struct GoldenCase {
  uint32_t seed;
  uint64_t digest;
};

TEST(StorageGoldenTest, RecordSetsMatchTheirRecordedDigests) {
  const GoldenCase kCases[] = {
      {1, 0x37d6dc7da36f2c8b}, {2, 0x7267577a30221fe4},
      {3, 0x6279a9bd27c1e7bc}, {4, 0xaf58aa320a06b2e2},
      {5, 0x771add8b98f4a2ef}, {6, 0x7385c3f649049ffc},
      {7, 0x0f25423ab15bb262}, {8, 0xf25008a669ed224e},
  };
  // Refused server objects and unanswered uploads are logged; not here.
  testing::ScopedLogCapture logs;
  for (const GoldenCase& c : kCases) {
    char actual[32];
    snprintf(actual, sizeof(actual), "0x%016llx",
             static_cast<unsigned long long>(DigestOfRun(c.seed)));
    char expected[32];
    snprintf(expected, sizeof(expected), "0x%016llx",
             static_cast<unsigned long long>(c.digest));
    EXPECT_STREQ(actual, expected) << "seed " << c.seed;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

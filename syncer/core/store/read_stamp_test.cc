#include "syncer/core/store/read_stamp.h"

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include "gtest/gtest.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/test_store.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

// The plain reference the fast comparison must agree with: the field set in
// both or in neither, then the differencer.
bool DifferencerSame(const Object& a, const Object& b, int number) {
  const google::protobuf::FieldDescriptor* field =
      a.GetDescriptor()->FindFieldByNumber(number);
  const bool set = a.GetReflection()->HasField(a, field);
  if (set != b.GetReflection()->HasField(b, field)) return false;
  if (!set) return true;
  google::protobuf::util::MessageDifferencer differencer;
  return differencer.CompareWithFields(a, b, {field}, {field});
}

// A thread whose inbox record draws each field from a few values, so that
// pairs often agree in most of them.
Thread RandomThread(std::mt19937* random) {
  const auto pick = [random](int n) {
    return static_cast<int>((*random)() % static_cast<unsigned>(n));
  };
  Thread thread;
  thread.set_id("thread-1");
  if (pick(6) == 0) return thread;
  Thread::InboxRecord* inbox = thread.mutable_inbox_record();
  if (pick(2) == 0) inbox->set_effective_title(pick(2) == 0 ? "a" : "b");
  if (pick(2) == 0) inbox->set_new_badge(pick(2) == 0);
  if (pick(2) == 0) inbox->set_last_activity_usec(pick(3));
  for (int i = pick(3); i > 0; --i) {
    inbox->add_read_user_ids(pick(2) == 0 ? "u1" : "u2");
  }
  if (pick(3) != 0) {
    Message* message = inbox->mutable_snippet_message();
    if (pick(2) == 0) message->set_id(pick(2) == 0 ? "m1" : "m2");
    if (pick(2) == 0) message->set_created_usec(pick(2));
    if (pick(2) == 0) message->set_text(pick(2) == 0 ? "" : "hi");
    if (pick(3) == 0) message->add_dirty(pick(2));
    if (pick(5) == 0) {
      message->mutable_unknown_fields()->AddVarint(9999, pick(2));
    }
  }
  if (pick(4) == 0) inbox->mutable_snippet_section()->set_id("s1");
  if (pick(4) == 0) {
    // Floating point values the differencer compares its own way.
    const float values[] = {0.0f, -0.0f, 1.5f, std::nanf("")};
    inbox->mutable_snippet_section()->set_table_col_width(values[pick(4)]);
  }
  return thread;
}

TEST(SameFieldValueTest, MessageFieldAgreesWithTheDifferencer) {
  std::mt19937 random(20261219);
  int same = 0;
  for (int i = 0; i < 20000; ++i) {
    const Thread a = RandomThread(&random);
    const Thread b = RandomThread(&random);
    const bool expected =
        DifferencerSame(a, b, Thread::kInboxRecordFieldNumber);
    if (expected) ++same;
    ASSERT_EQ(SameFieldValue(a, b, Thread::kInboxRecordFieldNumber), expected)
        << "case " << i << "\n"
        << a.DebugString() << "\n"
        << b.DebugString();
  }
  // Both answers come up.
  EXPECT_GT(same, 100);
  EXPECT_LT(same, 19900);
}

TEST(SameFieldValueTest, MessageFieldDiffersOnlyDeepInside) {
  Thread a;
  a.mutable_inbox_record()->mutable_snippet_section()->set_table_col_width(0);
  Thread b = a;
  EXPECT_TRUE(SameFieldValue(a, b, Thread::kInboxRecordFieldNumber));
  b.mutable_inbox_record()->mutable_snippet_section()->set_table_col_width(
      -0.0f);
  EXPECT_EQ(SameFieldValue(a, b, Thread::kInboxRecordFieldNumber),
            DifferencerSame(a, b, Thread::kInboxRecordFieldNumber));
  b.mutable_inbox_record()->mutable_snippet_section()->set_table_col_width(2);
  EXPECT_FALSE(SameFieldValue(a, b, Thread::kInboxRecordFieldNumber));
  b = a;
  b.mutable_inbox_record()->mutable_snippet_message()->add_dirty(3);
  EXPECT_FALSE(SameFieldValue(a, b, Thread::kInboxRecordFieldNumber));
}

// The plain reference of a record: the copy without its mark, serialized.
std::string PlainRecord(const Object& object) {
  std::unique_ptr<Object> plain(object.New());
  plain->CopyFrom(object);
  RemoveReadStamp(plain.get());
  return plain->SerializeAsString();
}

// Copies read clean (no mark), marks short and past 127 bytes (a longer
// length prefix), and copies given another unknown field after the mark.
TEST(RecordBytesTest, AgreesWithTheCopyWithoutItsMark) {
  std::mt19937 random(20261219);
  int marked = 0;
  int marked_then_extended = 0;
  for (int i = 0; i < 5000; ++i) {
    Thread copy = RandomThread(&random);
    const int dirty = static_cast<int>(random() % 3);
    if (dirty > 0) copy.add_dirty(Thread::kInboxRecordFieldNumber);
    if (dirty > 1) {
      copy.set_title(std::string(random() % 300, 't'));
      copy.add_dirty(Thread::kTitleFieldNumber);
    }
    const std::string record = copy.SerializeAsString();
    StampRead(&copy, record);
    ASSERT_EQ(HasReadStamp(copy), dirty > 0) << "case " << i;
    if (dirty > 0) {
      ++marked;
      ASSERT_EQ(ReadRecordHash(copy), RecordHash(record)) << "case " << i;
    }
    if (random() % 4 == 0) {
      copy.mutable_unknown_fields()->AddVarint(7777, i);
      if (dirty > 0) ++marked_then_extended;
    }
    ASSERT_EQ(RecordBytes(copy), PlainRecord(copy)) << "case " << i;
  }
  EXPECT_GT(marked, 1000);
  EXPECT_GT(marked_then_extended, 100);
}

// The mark's field number and its tag on the wire, found in any serialized
// form that holds a mark at any depth.
constexpr int kMarkNumber = (1 << 29) - 1;
const std::string kMarkTag("\xFA\xFF\xFF\xFF\x0F", 5);

bool HoldsMark(const std::string& bytes) {
  return bytes.find(kMarkTag) != std::string::npos;
}

// The plain reference of a record at every depth: reflection over every
// message set, each cleared of the mark's field.
void RemoveMarksEverywhere(google::protobuf::Message* message) {
  const google::protobuf::Reflection* reflection = message->GetReflection();
  reflection->MutableUnknownFields(message)->DeleteByNumber(kMarkNumber);
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(*message, &fields);
  for (const google::protobuf::FieldDescriptor* field : fields) {
    if (field->cpp_type() !=
        google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
      continue;
    }
    if (!field->is_repeated()) {
      RemoveMarksEverywhere(reflection->MutableMessage(message, field));
      continue;
    }
    for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
      RemoveMarksEverywhere(
          reflection->MutableRepeatedMessage(message, field, i));
    }
  }
}

// Threads whose snippet message is a marked copy, at the top of the thread
// or not, with other unknown fields before and after the marks; both ways
// of dropping marks (the record's, over the message, and the answers', over
// the wire form) agree with the reference.
TEST(RecordBytesTest, LeavesOutMarksAtEveryDepth) {
  std::mt19937 random(20261220);
  int nested = 0;
  for (int i = 0; i < 3000; ++i) {
    Thread thread = RandomThread(&random);
    if (random() % 2 == 0) {
      Message* snippet =
          thread.mutable_inbox_record()->mutable_snippet_message();
      snippet->set_text(std::string(random() % 200, 'm'));
      snippet->add_dirty(Message::kTextFieldNumber);
      if (random() % 3 == 0) {
        snippet->mutable_unknown_fields()->AddVarint(8888, i);
      }
      StampRead(snippet, snippet->SerializeAsString());
      ASSERT_TRUE(HasReadStamp(*snippet));
      ++nested;
    }
    if (random() % 2 == 0) {
      thread.add_dirty(Thread::kInboxRecordFieldNumber);
      StampRead(&thread, thread.SerializeAsString());
    }
    if (random() % 4 == 0) thread.mutable_unknown_fields()->AddVarint(7777, i);
    Thread plain = thread;
    RemoveMarksEverywhere(&plain);
    const std::string expected = plain.SerializeAsString();
    ASSERT_FALSE(HoldsMark(expected)) << "case " << i;

    std::unique_ptr<Object> plain_copy;
    ASSERT_EQ(RecordBytes(thread, &plain_copy), expected) << "case " << i;
    if (plain_copy != nullptr) {
      EXPECT_EQ(plain_copy->SerializeAsString(), expected) << "case " << i;
    }
    std::string wire = thread.SerializeAsString();
    ASSERT_TRUE(RemoveReadStamps(pblite_tables::Thread, &wire));
    ASSERT_EQ(wire, expected) << "case " << i;
  }
  EXPECT_GT(nested, 1000);
}

constexpr char kThread[] = "abcAAthrd01";
constexpr char kMessage[] = "abcADmesg01";

Message ServerMessage(int64_t sequence, const std::string& text) {
  Message message;
  message.set_id(kMessage);
  message.set_thread_id(kThread);
  message.set_root_id(kThread);
  message.set_sequence(sequence);
  message.set_part_checksum(100 + sequence);
  message.set_text(text);
  return message;
}

Thread ServerThread(int64_t sequence) {
  Thread thread;
  thread.set_id(kThread);
  thread.set_root_id(kThread);
  thread.set_sequence(sequence);
  thread.set_part_checksum(200 + sequence);
  thread.set_title("thread");
  return thread;
}

class ReadMarkTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A new store with the thread and its message, the message with the
  // user's unsaved edit: a read of it marks the copy.
  void Fresh() {
    store_ = std::make_unique<testing::TestStore>();
    store_->PutObject(ServerThread(1));
    store_->PutObject(ServerMessage(2, "server"));
    Message edited = Read<Message>(kMessage);
    edited.set_text("v1");
    edited.add_dirty(Message::kTextFieldNumber);
    ASSERT_TRUE(store_->WriteLocal(edited));
  }

  template <typename M>
  M Read(const std::string& id) {
    M object;
    EXPECT_TRUE(store_->storage()->Read(id, &object, false)) << id;
    return object;
  }

  // Claims everything dirty; the upload's payload.
  Payload Claim() {
    Payload payload;
    std::string client_id;
    int64_t client_sequence = 0;
    Changes changes(Changes::Source::SYNC, store_->clock());
    EXPECT_TRUE(store_->storage()->ClaimDirtyObjects(
        &payload, &client_id, &client_sequence, &changes,
        proto::rollouts::RolloutState()));
    return payload;
  }

  std::unique_ptr<testing::TestStore> store_;
};

// Wherever a marked copy goes (written back, set inside another object by a
// handler, or sent back by the servers inside one), the mark reaches no
// record, change set, change set for the windows or upload.
TEST_F(ReadMarkTest, NeverLeavesTheStoreAtAnyDepth) {
  const struct {
    const char* name;
    std::function<bool(const Message& marked, Changes* changes)> write;
  } kCases[] = {
      {"the copy written back",
       [&](const Message& marked, Changes* changes) {
         Message copy = marked;
         copy.set_title("handler title");
         copy.add_dirty(Message::kTitleFieldNumber);
         return store_->storage()->Write(copy, changes);
       }},
      {"the copy set inside a thread",
       [&](const Message& marked, Changes* changes) {
         Thread thread = Read<Thread>(kThread);
         *thread.mutable_inbox_record()->mutable_snippet_message() = marked;
         thread.add_dirty(Thread::kInboxRecordFieldNumber);
         return store_->storage()->Write(thread, changes);
       }},
      {"the copy inside a thread from the servers",
       [&](const Message& marked, Changes* changes) {
         Payload payload;
         Thread* thread = payload.add_threads();
         *thread = ServerThread(2);
         *thread->mutable_inbox_record()->mutable_snippet_message() = marked;
         return store_->storage()->UpdateFromNetwork(payload, changes,
                                                    Source::LISTEN);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fresh();
    const Message marked = Read<Message>(kMessage);
    ASSERT_TRUE(HoldsMark(marked.SerializeAsString()));
    Changes changes(Changes::Source::CLIENT, store_->clock());
    ASSERT_TRUE(c.write(marked, &changes));

    for (const auto& [key, value] : store_->Contents()) {
      EXPECT_FALSE(HoldsMark(value)) << key;
    }
    EXPECT_GT(changes.payload().ByteSizeLong(), 0u);
    EXPECT_FALSE(HoldsMark(changes.payload().SerializeAsString()));
    ChangesData for_windows;
    changes.SerializeForJs(&for_windows);
    EXPECT_FALSE(HoldsMark(for_windows.SerializeAsString()));
    const Payload upload = Claim();
    EXPECT_GT(upload.messages_size() + upload.threads_size(), 0);
    EXPECT_FALSE(HoldsMark(upload.SerializeAsString()));
  }
  // The last row stored the thread with its snippet.
  EXPECT_EQ(Read<Thread>(kThread).inbox_record().snippet_message().text(),
            "v1");
}

// A record stored with a marked copy inside it, as the store once wrote
// one, is uploaded without the mark, and the claim stores it without.
TEST_F(ReadMarkTest, ARecordStoredWithOneUploadsWithout) {
  Thread thread = ServerThread(1);
  *thread.mutable_inbox_record()->mutable_snippet_message() =
      Read<Message>(kMessage);
  thread.add_dirty(Thread::kInboxRecordFieldNumber);
  const std::string key = ObjectKey(proto::id::THREAD, kThread);
  store_->Put(key, thread.SerializeAsString());
  store_->Put(std::string("dirty/") + kThread, "");
  ASSERT_TRUE(HoldsMark(store_->Contents().at(key)));

  const Payload upload = Claim();
  ASSERT_EQ(upload.threads_size(), 1);
  EXPECT_EQ(upload.threads(0).inbox_record().snippet_message().text(), "v1");
  EXPECT_FALSE(HoldsMark(upload.SerializeAsString()));
  EXPECT_FALSE(HoldsMark(store_->Contents().at(key)));
}

// A copy from the page carrying a mark the store did not make, one naming
// the very value the page now sends, is written as if it carried none: the
// page's edit is the handler's.
TEST_F(ReadMarkTest, AMarkMadeElsewhereIsIgnored) {
  const Message marked = Read<Message>(kMessage);
  const std::string* real = nullptr;
  const google::protobuf::UnknownFieldSet& unknown =
      marked.GetReflection()->GetUnknownFields(marked);
  for (int i = 0; i < unknown.field_count(); ++i) {
    if (unknown.field(i).number() == kMarkNumber) {
      real = &unknown.field(i).length_delimited();
    }
  }
  ASSERT_NE(real, nullptr);
  ASSERT_GE(real->size(), 16u);
  Message named;
  named.set_id(kMessage);
  named.add_dirty(Message::kTextFieldNumber);
  named.set_text("page text");
  const std::string read = named.SerializeAsString();
  const struct {
    const char* name;
    std::string mark;
  } kCases[] = {
      {"a hash and what was read", std::string(8, '\0') + read},
      {"two hashes of zeros and what was read", std::string(16, '\0') + read},
      {"the head of a mark this store made and other values",
       real->substr(0, 16) + read},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Message page = ServerMessage(2, "page text");
    page.add_dirty(Message::kTextFieldNumber);
    page.mutable_unknown_fields()->AddLengthDelimited(kMarkNumber, c.mark);
    ASSERT_TRUE(store_->WriteLocal(page));

    const Message stored = Read<Message>(kMessage);
    EXPECT_EQ(stored.text(), "page text");
    EXPECT_EQ(
        std::vector<int32_t>(stored.dirty().begin(), stored.dirty().end()),
        std::vector<int32_t>{Message::kTextFieldNumber});
    EXPECT_FALSE(HoldsMark(
        store_->Contents().at(ObjectKey(proto::id::MESSAGE, kMessage))));
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

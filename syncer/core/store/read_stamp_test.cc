#include "syncer/core/store/read_stamp.h"

#include <cmath>
#include <memory>
#include <random>
#include <string>

#include <google/protobuf/util/message_differencer.h>

#include "gtest/gtest.h"
#include "syncer.pb.h"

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

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

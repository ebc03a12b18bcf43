/*
 * Wraps leveldb's default environment and watches the files whose names end in ".log". The file
 * wrapper passes each append on to the real file while it joins the fragment payloads into whole
 * records. A finished record goes back to the environment, which decodes it into a fresh
 * WriteBatch with its put and delete counts. Decoded batches gather under mu_ until a caller takes
 * them.
 */
#include "bench/recording_env.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "syncer/core/base/log.h"

namespace syncer {
namespace {

constexpr size_t kLogHeaderSize = 7;
constexpr uint8_t kFullType = 1;
constexpr uint8_t kLastType = 4;
constexpr size_t kBatchHeaderSize = 12;
constexpr uint8_t kTypeDeletion = 0;
constexpr uint8_t kTypeValue = 1;

// Reads a varint32 from the front of `in`; false when it runs off the end.
bool GetVarint32(std::string_view* in, uint32_t* value) {
  uint32_t result = 0;
  // A varint32 has at most five bytes, seven bits each, lowest first: 0xAC 0x02 gives 44 + (2 <<
  // 7) = 300.
  for (int shift = 0; shift <= 28 && !in->empty(); shift += 7) {
    const auto byte = static_cast<uint8_t>(in->front());
    in->remove_prefix(1);
    result |= static_cast<uint32_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

bool GetLengthPrefixed(std::string_view* in, std::string_view* out) {
  uint32_t length = 0;
  if (!GetVarint32(in, &length) || in->size() < length) return false;
  *out = in->substr(0, length);
  in->remove_prefix(length);
  return true;
}

leveldb::Slice ToSlice(std::string_view view) {
  return leveldb::Slice(view.data(), view.size());
}

}  // namespace

// Passes every append through and reassembles the log's records.
class RecordingEnv::LogFile : public leveldb::WritableFile {
 public:
  LogFile(RecordingEnv* env, leveldb::WritableFile* base)
      : env_(env), base_(base) {}

  leveldb::Status Append(const leveldb::Slice& data) override {
    Observe(data);
    return base_->Append(data);
  }
  leveldb::Status Close() override { return base_->Close(); }
  leveldb::Status Flush() override { return base_->Flush(); }
  leveldb::Status Sync() override { return base_->Sync(); }

 private:
  void Observe(const leveldb::Slice& data) {
    if (!expect_payload_) {
      // Padding is at most six bytes, so it can't be taken for a header, and skipping it leaves
      // the state waiting for one.
      if (data.size() != kLogHeaderSize) return;  // block padding
      type_ = static_cast<uint8_t>(data[kLogHeaderSize - 1]);
      expect_payload_ = true;
      return;
    }
    // Cleared even for an empty payload, because leveldb appends that too and the next append is a
    // header again.
    expect_payload_ = false;
    record_.append(data.data(), data.size());
    // Other fragment types leave record_ growing, so a record split in three reaches OnRecord
    // once, at its last fragment.
    if (type_ == kFullType || type_ == kLastType) {
      env_->OnRecord(record_);
      record_.clear();
    }
  }

  RecordingEnv* const env_;
  const std::unique_ptr<leveldb::WritableFile> base_;
  bool expect_payload_ = false;
  uint8_t type_ = 0;
  std::string record_;
};

RecordingEnv::RecordingEnv() : leveldb::EnvWrapper(leveldb::Env::Default()) {}

RecordingEnv::~RecordingEnv() = default;

std::vector<LoggedBatch> RecordingEnv::TakeBatches() {
  MutexLock lock(&mu_);
  std::vector<LoggedBatch> out;
  out.swap(batches_);
  return out;
}

leveldb::Status RecordingEnv::NewWritableFile(const std::string& name,
                                              leveldb::WritableFile** result) {
  leveldb::Status status = target()->NewWritableFile(name, result);
  // The wrapper owns the base file and keeps a plain pointer to this environment, which must
  // outlive it.
  if (status.ok() && std::string_view(name).ends_with(".log")) {
    *result = new LogFile(this, *result);
  }
  return status;
}

void RecordingEnv::OnRecord(const std::string& record) {
  CHECK(record.size() >= kBatchHeaderSize);
  std::string_view in(record);
  in.remove_prefix(kBatchHeaderSize);
  LoggedBatch logged;
  // Entries are read until the bytes run out; the count in the header isn't consulted.
  while (!in.empty()) {
    const auto tag = static_cast<uint8_t>(in.front());
    in.remove_prefix(1);
    std::string_view key;
    std::string_view value;
    CHECK(GetLengthPrefixed(&in, &key));
    if (tag == kTypeValue) {
      CHECK(GetLengthPrefixed(&in, &value));
      logged.batch.Put(ToSlice(key), ToSlice(value));
      ++logged.puts;
    } else {
      CHECK(tag == kTypeDeletion);
      logged.batch.Delete(ToSlice(key));
      ++logged.deletes;
    }
  }
  MutexLock lock(&mu_);
  batches_.push_back(std::move(logged));
}

}  // namespace syncer

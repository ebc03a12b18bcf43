// Crash safety: a child process writes edits and claims uploads in a loop on
// a database on disk and is killed with SIGKILL at a random moment. Every
// edit it reported as written must be found after reopening (dirty or
// pending), and the store must open and work normally.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage.h"
#include "syncer/db/db.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

constexpr char kUser[] = "abcAEuser01";
constexpr char kThread[] = "abcAAthrd01";
constexpr int kMessages = 20;

// An account store opened the way the facade opens it.
class DiskStore {
 public:
  explicit DiskStore(const std::string& path) {
    options_.set_create_if_missing(true);
    options_.set_bloom_filter_policy(10);
    options_.set_max_open_files(20);
    options_.set_paranoid_checks(true);
    db::DB* db = nullptr;
    status_ = db::DB::Open(options_, path, &db, db::Type::LEVELDB);
    if (!status_.ok()) return;
    db_.reset(db);
    checksum_ = std::make_unique<Checksum>(db_.get());
    local_indexes_ = std::make_unique<LocalIndexes>(
        kUser, proto::rollouts::RolloutState());
    presence_ = std::make_unique<Presence>(kUser);
    storage_ = std::make_unique<Storage>(db_.get(), checksum_.get(),
                                         local_indexes_.get(), presence_.get());
  }
  ~DiskStore() {
    storage_.reset();
    db_.reset();
  }
  const db::Status& status() const { return status_; }
  Storage* storage() { return storage_.get(); }

 private:
  db::Options options_;
  db::Status status_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Checksum> checksum_;
  std::unique_ptr<LocalIndexes> local_indexes_;
  std::unique_ptr<Presence> presence_;
  std::unique_ptr<Storage> storage_;
};

std::string MessageId(int i) { return "abcADmesg" + std::to_string(10 + i); }

// The child: edit, report, sometimes claim; until killed.
[[noreturn]] void WriteUntilKilled(const std::string& path, int report_fd,
                                   uint32_t seed) {
  DiskStore store(path);
  if (!store.status().ok()) _exit(2);
  std::mt19937 random(seed);
  for (int64_t n = 1;; ++n) {
    Message message;
    const int i = static_cast<int>(random() % kMessages);
    store.storage()->Read(MessageId(i), &message, false);
    message.set_id(MessageId(i));
    message.set_thread_id(kThread);
    message.set_root_id(kThread);
    message.set_text(std::to_string(n));
    message.add_dirty(13);
    Changes changes(Changes::Source::CLIENT);
    if (!store.storage()->Write(message, &changes)) _exit(3);
    const std::string report = std::to_string(i) + " " + std::to_string(n) + "\n";
    if (write(report_fd, report.data(), report.size()) !=
        static_cast<ssize_t>(report.size())) {
      _exit(4);
    }
    if (random() % 8 == 0) {
      Payload payload;
      std::string client_id;
      int64_t sequence = 0;
      Changes claim(Changes::Source::SYNC);
      store.storage()->ClaimDirtyObjects(&payload, &client_id, &sequence,
                                         &claim,
                                         proto::rollouts::RolloutState());
    }
  }
}

TEST(StorageCrashTest, KilledWriterLosesNoReportedEdit) {
  const int rounds = getenv("DRUX_LONG_PROPERTY_TEST") != nullptr ? 40 : 4;
  std::mt19937 random(7);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing::ScopedTempDir dir;
    const std::string path = dir.path() + "/db";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      WriteUntilKilled(path, fds[1], round + 1);
    }
    close(fds[1]);
    // Kill only once the writer has reported an edit: a loaded machine can
    // take longer than the delay just to open the store.
    std::string text;
    char first = 0;
    ASSERT_EQ(read(fds[0], &first, 1), 1) << "the writer reported nothing";
    text.push_back(first);
    usleep(random() % 200000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

    // The last value reported for each message.
    std::map<int, int64_t> reported;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) {
      text.append(buffer, n);
    }
    close(fds[0]);
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos;
         at = end + 1) {
      const std::string line = text.substr(at, end - at);
      const size_t space = line.find(' ');
      reported[std::stoi(line.substr(0, space))] =
          std::stoll(line.substr(space + 1));
    }
    ASSERT_FALSE(reported.empty());

    DiskStore store(path);
    ASSERT_TRUE(store.status().ok()) << store.status().ToString();
    for (const auto& [i, value] : reported) {
      Message message;
      ASSERT_TRUE(store.storage()->Read(MessageId(i), &message, false)) << i;
      // A later, unreported write may have landed too.
      EXPECT_GE(std::stoll(message.text()), value) << MessageId(i);
      EXPECT_TRUE(message.dirty_size() > 0 || message.pending_size() > 0);
    }
    // It works on: the edits can be claimed.
    Payload payload;
    std::string client_id;
    int64_t sequence = 0;
    Changes claim(Changes::Source::SYNC);
    EXPECT_TRUE(store.storage()->ClaimDirtyObjects(
        &payload, &client_id, &sequence, &claim,
        proto::rollouts::RolloutState()));
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

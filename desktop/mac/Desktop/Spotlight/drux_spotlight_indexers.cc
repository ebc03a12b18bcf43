/*
 * Wires up the indexers: Open makes the shared index, and New hands each account's indexer a
 * pointer to it together with a source, a serial queue and a clock of the platform. The wipe
 * methods work on files and on the index directly, without going through an account's queue.
 */
#include "desktop/mac/Desktop/Spotlight/drux_spotlight_indexers.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cocoa/Core/localization.h"
#include "config/deployment_config.h"
#include "desktop/mac/Desktop/Spotlight/database_spotlight_source.h"
#include "desktop/mac/Desktop/Spotlight/drux_spotlight.h"
#include "desktop/mac/Desktop/Spotlight/sqlite_spotlight_index.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace {

// A user id names an entry of the data folder, never a path.
bool IsPlainName(const std::string& name) {
  // The id becomes part of a path that is deleted. A slash, as in "../x", would lead out of the
  // data folder, and a zero byte would cut the path short in the system call.
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

void RemoveIfPresent(const std::filesystem::path& path, const char* log_line) {
  std::error_code error;
  // Looks at the link itself, so a link whose target is gone still counts as present. When the
  // status cannot be read the path counts as absent.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    return;
  }
  LOG(INFO) << log_line;
  // A link goes, not what it points to.
  std::filesystem::remove_all(path, error);
}

}  // namespace

std::unique_ptr<DruxSpotlightIndexers> DruxSpotlightIndexers::Open(
    const std::string& data_directory) {
  std::unique_ptr<SqliteSpotlightIndex> index =
      SqliteSpotlightIndex::Open(data_directory);
  if (index == nullptr) {
    LOG(ERROR) << "No document index: documents are not indexed";
    return nullptr;
  }
  // The constructor only borrows the pointer. Ownership moves in afterwards, and the index keeps
  // its address, so `index_` stays valid.
  auto indexers = std::make_unique<DruxSpotlightIndexers>(index.get());
  indexers->owned_index_ = std::move(index);
  return indexers;
}

DruxSpotlightIndexers::DruxSpotlightIndexers(SpotlightIndex* index)
    : index_(index) {}

DruxSpotlightIndexers::~DruxSpotlightIndexers() = default;

std::unique_ptr<SpotlightIndexer> DruxSpotlightIndexers::New(
    const std::string& user_id, SpotlightIndexerDelegate* delegate) {
  platform::Platform* platform = platform::Platform::Current();
  DruxSpotlight::Parts parts;
  parts.index = index_;
  parts.source = std::make_unique<DatabaseSpotlightSource>(delegate);
  parts.queue = platform->NewOperationQueue(DruxSpotlight::kQueueName,
                                            platform::QueueKind::kSerial);
  // Looks the text up at each call, so no translation is stored in the indexer.
  parts.translate = [](std::string_view key) {
    return Localization::instance()->Translate(key);
  };
  // A monotonic clock keeps the logged durations right when the system time is changed.
  parts.clock = platform->monotonic_clock();
  parts.content_type = deployment_config::kSpotlightContentType;
  return std::make_unique<DruxSpotlight>(user_id, std::move(parts));
}

void DruxSpotlightIndexers::WipeOldSpotlightData(
    const std::string& data_directory, const std::string& user_id) {
  // An empty HOME would make the path relative, and the removal would then act on the working
  // directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    RemoveIfPresent(std::filesystem::path(home) /
                        "Library/Caches/Metadata/CoreData/DruxSpotlight",
                    "Removing old Spotlight external records directory...");
  }
  const std::filesystem::path directory(data_directory);
  RemoveIfPresent(directory / "DruxSpotlight.storeData",
                  "Removing old Spotlight DruxSpotlight.storeData file...");
  // With no user there is no storage folder to name; what does not depend on the account has been
  // removed by now.
  if (user_id.empty()) return;
  if (!IsPlainName(user_id)) {
    LOG(WARN) << "Old Spotlight storage kept: the user id is not a name";
    return;
  }
  RemoveIfPresent(directory / (user_id + ".storage"),
                  "Removing old Spotlight storage directory...");
}

void DruxSpotlightIndexers::WipeAllSpotlightData() {
  LOG(INFO) << "Starting total Spotlight data wipe...";
  // One call covers the items of every account, including those that have no indexer at the
  // moment.
  const IndexStatus status = index_->DeleteAll();
  LOG(INFO) << "Total Spotlight data wipe complete.";
  if (!status.ok()) LOG(ERROR) << "Spotlight error: " << status.message();
}

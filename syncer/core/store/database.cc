// Database: opening, wiping, initialisation and upgrades. Requests, the
// network apply and the readers are database_requests.cc.

#include "syncer/core/store/database.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "config/deployment_config.h"
#include "fragments.pb.h"
#include "id.pb.h"
#include "leveldb/env.h"
#include "re2/re2.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/network_delegate_slot.h"
#include "syncer/core/store/preferences.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/store_claim.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {

// Shared by the whole process: when set, Open attempts the RocksDB transfer whatever the
// preferences and rollouts say.
std::atomic<bool> use_rocksdb{false};

constexpr int kMaxOpenFiles = 20;
// Ten bits per key give a false positive rate of about one percent, so most lookups of absent keys
// avoid a disk read.
constexpr int kBloomBitsPerKey = 10;

std::string SystemError(int error) { return strerror(error); }

// leveldb reports a lock it could not take as "lock <file>: <why>".
bool IsLockHeld(const db::Status& status) {
  // The status code alone says only "IO error", so the text has to tell a held lock from a failing
  // disk. OpenOrRepair uses this just to log the right reason; neither case leads to a repair.
  return status.IsIOError() &&
         status.ToString().starts_with("IO error: lock ");
}

// Removes one database directory by name, never following a link: every
// regular file or link inside is unlinked, then the directory. True when
// the directory is gone (or never was).
bool RemoveDirectoryContents(const std::string& path) {
  struct stat info;
  // lstat judges a link itself and not its target, so a link at this path fails the directory
  // check below. A path that does not exist counts as removed.
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) {
    LOG(ERROR) << "Not a database directory: " << path;
    return false;
  }
  // O_NOFOLLOW repeats the link check at the moment of opening, in case the entry was replaced
  // after lstat. From here on, entries are addressed relative to this descriptor and not by full
  // path.
  const int dir_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (dir_fd < 0) {
    LOG(ERROR) << "open(" << path << "): " << SystemError(errno);
    return false;
  }
  // On success the stream owns dir_fd and closedir closes it. On failure the descriptor still
  // belongs to this function and has to be closed here.
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return false;
  }
  bool ok = true;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat entry_info;
    // Subdirectories are not descended into: one is logged as a failure and left in place. The
    // loop goes on after a failure, so as much as possible is removed.
    if (fstatat(dir_fd, name.c_str(), &entry_info, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(entry_info.st_mode) ||
        unlinkat(dir_fd, name.c_str(), 0) != 0) {
      LOG(ERROR) << "Could not remove " << path << "/" << name;
      ok = false;
    }
  }
  closedir(dir);
  // With entries left over, rmdir could not succeed, so it is not tried. A directory that has
  // vanished in the meantime is as good as removed.
  if (ok && rmdir(path.c_str()) != 0 && errno != ENOENT) {
    LOG(ERROR) << "rmdir(" << path << "): " << SystemError(errno);
    ok = false;
  }
  return ok;
}

}  // namespace

Database::Database(const Clock* clock)
    : clock_(clock != nullptr ? clock : Clock::Wall()),
      network_delegate_(std::make_unique<NetworkDelegateSlot>()),
      local_document_snapshot_capacity_(0),
      capacity_given_(false) {}

// capacity_given_ records that a capacity was passed, so that a given 0 is handed to Storage as 0
// and is not mistaken for "use the default".
Database::Database(uint64_t local_document_snapshot_capacity,
                   const Clock* clock)
    : clock_(clock != nullptr ? clock : Clock::Wall()),
      network_delegate_(std::make_unique<NetworkDelegateSlot>()),
      local_document_snapshot_capacity_(local_document_snapshot_capacity),
      capacity_given_(true) {}

// The order matters: index, storage, preferences and checksum hold raw pointers to the database,
// and storage also points to the checksum and local indexes, so the users go first. The claim goes
// last, because releasing it while db_ is still open would let another open in this process reach
// leveldb and drop its lock.
Database::~Database() {
  presence_.reset();
  index_.reset();
  storage_.reset();
  preferences_.reset();
  local_indexes_.reset();
  checksum_.reset();
  db_.reset();
  options_.reset();
  claim_.reset();
}

int64_t Database::NowMicros() const { return clock_->NowMicros(); }

std::string Database::NowMicrosText() const {
  return std::to_string(NowMicros());
}

// Null until Open has built the local indexes. InitializeIndexes uses the result without a check,
// so it needs an open database.
Autocomplete* Database::autocomplete() const {
  return local_indexes_ != nullptr ? local_indexes_->autocomplete() : nullptr;
}

void Database::test_only_use_rocksdb(bool value) { use_rocksdb = value; }

bool Database::IsValidUserId(const std::string& user_id) {
  if (user_id.empty()) return false;
  // The characters are read as unsigned because isalnum is undefined for negative values, which
  // bytes above 127 would be where char is signed. Slashes and dots are refused, so "../x" fails
  // at its first character and cannot leave the data directory.
  for (unsigned char c : user_id) {
    if (!isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// "localhost" and the development domain match anywhere in the URL, while a numeric IPv4 host must
// be the whole URL apart from scheme, port and a final slash. The answer also picks the directory
// name, so changing it moves the accounts concerned to another database.
bool Database::IsLocal(const std::string& api_base_url) {
  static const RE2* const kRawAddress =
      new RE2(R"(https?://\d+\.\d+\.\d+\.\d+(?::\d+)?/?)");
  return api_base_url.find("localhost") != std::string::npos ||
         api_base_url.find(deployment_config::kMainDevelopmentDomain) !=
             std::string::npos ||
         RE2::FullMatch(api_base_url, *kRawAddress);
}

std::string Database::DatabasePath(const std::string& user_id,
                                   const std::string& data_directory,
                                   const std::string& api_base_url,
                                   const char* version) {
  // For user "u1" in "/data" this gives "/data/u1." followed by the version, or "/data/u1.local."
  // followed by the version for a local server. The infix keeps data from a development server
  // apart from the same user's real data.
  return data_directory + "/" + user_id + "." +
         (IsLocal(api_base_url) ? "local." : "") + version;
}

std::string Database::WebBaseHost(const std::string& api_base_url) {
  // The optional group swallows a leading "api.", so the host "api.notes.example" yields
  // "notes.example". A port, a path or an upper-case letter in the host makes the match fail, and
  // the main domain is used instead.
  static const RE2* const kApiHost =
      new RE2(R"(https?://(?:api\.)?([a-z0-9-\.]+)/?)");
  std::string host;
  if (!Database::IsLocal(api_base_url) &&
      RE2::FullMatch(api_base_url, *kApiHost, &host)) {
    return host;
  }
  return deployment_config::kMainDomain;
}

bool Database::Open(const std::string& user_id,
                    const std::string& data_directory,
                    const std::string& api_base_url, bool wipe,
                    bool create_if_missing, bool, db::Status* open_status,
                    db::Status* repair_status) {
  // One Database opens one store: a second call after a successful open is fatal. After a failed
  // open db_ is still null, so the call may be repeated.
  CHECK(!db_);
  // The id names the account's directory: nothing in it may lead elsewhere.
  if (!IsValidUserId(user_id)) {
    LOG(ERROR) << "Refusing to open a database for a user id of length "
               << user_id.size();
    return false;
  }
  // Runs before the account's own directory is touched. It reports nothing back, so a cleanup that
  // fails does not stop the open.
  DeleteOldDatabaseVersions(data_directory);
  user_id_ = user_id;
  api_base_url_ = api_base_url;
  path_ = DatabasePath(user_id, data_directory, api_base_url, kSchemaVersion);
  const std::string rocks_path =
      DatabasePath(user_id, data_directory, api_base_url, kRocksSchemaVersion);

  options_ = std::make_unique<db::Options>();
  options_->set_create_if_missing(create_if_missing);
  options_->set_max_open_files(kMaxOpenFiles);
  options_->set_bloom_filter_policy(kBloomBitsPerKey);
  // A log leveldb cannot read fails the open instead of being skipped and
  // then deleted with the edits it holds.
  options_->set_paranoid_checks(true);
  if (env_ != nullptr) options_->set_env(env_);
  // A second open inside the process must not reach leveldb: its failed
  // lock attempt would drop this process's lock on the store. The claim
  // names the directory by its identity, so it must exist first (leveldb
  // would make it anyway); an existing one is left as it is.
  if (create_if_missing) {
    // The result is not checked, because an existing directory is also reported as an error. The
    // claim and the open that follow need the directory and decide for themselves.
    leveldb::Env* const env = env_ != nullptr ? env_ : leveldb::Env::Default();
    env->CreateDir(path_);
  }
  // Must come before the first leveldb call, including the wipe, since destroying a store takes
  // its lock too.
  claim_ = StoreClaim::Take(env_, path_);
  if (claim_ == nullptr) {
    LOG(ERROR) << "SYNCER DB at " << path_
               << " is held by another copy in this process";
    return false;
  }
  if (wipe) {
    // The claim on path_ is already held, so the files are destroyed directly; WipeDatabase would
    // try to take the same claim again and refuse. The RocksDB directory has no claim yet and
    // therefore goes through WipeDatabase.
    DestroyDatabaseFiles(path_);
    WipeDatabase(rocks_path);
  }
  if (!OpenOrRepair(open_status, repair_status)) {
    // Without this, the next attempt in this process would find the store still claimed by this
    // object.
    claim_.reset();
    return false;
  }
  CHECK(db_);

  // Preferences come first because the stored rollouts decide about the transfer below and are
  // needed to build the local indexes.
  preferences_ = std::make_unique<Preferences>(db_.get());
  proto::rollouts::RolloutState rollouts;
  preferences_->GetRolloutState(&rollouts);
  if (!preferences_->Get("rocksdb_migration_finished").empty() ||
      rollouts.syncer_db_migration() || use_rocksdb) {
    TryTransferFromRocksDB();
  }
  LOG(INFO) << "SYNCER Opened DB at " << path_;

  // Built in order of dependence: Storage is given raw pointers to the checksum, the local indexes
  // and the presence, so those three must exist by now.
  local_indexes_ = std::make_unique<LocalIndexes>(user_id_, rollouts);
  presence_ = std::make_unique<Presence>(user_id_, clock_);
  checksum_ = std::make_unique<Checksum>(db_.get());
  storage_ = std::make_unique<Storage>(
      db_.get(), checksum_.get(), local_indexes_.get(), presence_.get(),
      capacity_given_ ? local_document_snapshot_capacity_
                      : Storage::kDefaultLocalDocumentSnapshotCapacity,
      clock_);
  // Both get the slot and not the caller's delegate, so SetNetworkDelegate can be called before or
  // after Open and they need not be told again.
  checksum_->SetNetworkDelegate(network_delegate_.get());
  storage_->SetNetworkDelegate(network_delegate_.get());
  index_ = std::make_unique<Index>(db_.get());
  local_indexes_->autocomplete()->set_web_base_url(WebBaseHost(api_base_url));
  return true;
}

// Opens the store and sets db_ on success. A sound store is opened once; one that is corrupt, or
// opens but carries a repair note, is repaired and opened a second time; a held lock or another
// error ends the attempt with the files untouched.
bool Database::OpenOrRepair(db::Status* open_status,
                            db::Status* repair_status) {
  db::DB* raw = nullptr;
  db::Status status =
      db::DB::Open(*options_, path_, &raw, db::Type::LEVELDB, nullptr);
  // The caller gets the status of the first open. If the open after a repair fails, that status
  // only reaches the log.
  if (open_status != nullptr) *open_status = status;
  bool noted = false;
  if (!status.ok()) {
    // Only a corrupt database is repaired. Repair takes no lock and files
    // away what it cannot read: run on a database another copy holds, or
    // after a read or write that failed for a moment, it empties a sound
    // database.
    if (IsLockHeld(status)) {
      LOG(ERROR) << "SYNCER DB at " << path_ << " is held by another copy: "
                 << status.ToString();
      return false;
    }
    if (!status.IsCorruption()) {
      LOG(ERROR) << "Could not open " << path_ << ": " << status.ToString();
      return false;
    }
  } else if (db::RepairRequested(path_, *options_)) {
    // Damage a read or a write met since the last open: the open took the
    // lock, so no other copy holds the store; it is given back for the
    // repair as a failed open gives it back.
    LOG(INFO) << "SYNCER DB at " << path_ << " was found damaged";
    // The store must be closed before the repair, which works on the files directly.
    delete raw;
    raw = nullptr;
    noted = true;
  } else {
    db_.reset(raw);
    return true;
  }
  // A store that opened is opened again when its repair fails (the note
  // stays for the next start), rather than never again.
  if (!Repair(repair_status) && !noted) return false;
  status = db::DB::Open(*options_, path_, &raw, db::Type::LEVELDB, nullptr);
  if (!status.ok()) {
    LOG(ERROR) << "Could not open " << path_ << ": " << status.ToString();
    return false;
  }
  db_.reset(raw);
  return true;
}

bool Database::Repair(db::Status* repair_status) {
  const db::Status repaired = db::RepairDB(path_, *options_);
  if (repair_status != nullptr) *repair_status = repaired;
  if (!repaired.ok()) {
    LOG(ERROR) << "SYNCER Unable to repair DB at " << path_;
    return false;
  }
  LOG(INFO) << "SYNCER Repaired DB at " << path_;
  // InitializeObjects and InitializeForLinkedAccount look at this flag and then run
  // MakeWholeAfterRepair. Repairing the files alone does not bring back the dropped records.
  repaired_ = true;
  // The note stays until the store is whole again, so that a start cut short
  // before that repeats it.
  if (!db::RepairRequested(path_, *options_)) {
    const db::Status noted = db::RequestRepair(path_, *options_);
    if (!noted.ok()) {
      LOG(ERROR) << "Could not note the repair of " << path_ << ": "
                 << noted.ToString();
    }
  }
  return true;
}

// A repair drops the records of the blocks it cannot read, objects and the
// records kept about them alike. Without their roots' receipts the servers
// send those roots whole again; the lists are rebuilt from what is stored.
bool Database::MakeWholeAfterRepair() {
  LOG(INFO) << "SYNCER Resyncing the repaired DB at " << path_;
  Changes changes(Changes::Source::CLIENT, clock_);
  // Receipts are cleared before the lists are rebuilt, and the note goes last. If either step
  // fails, both repaired_ and the note remain, so this start is refused and a later one repeats
  // the work.
  if (!checksum_->ClearAllReceipts(&changes)) return false;
  if (!RebuildIndexes(&changes)) return false;
  const db::Status cleared = db::ClearRepairRequest(path_, *options_);
  // A note that cannot be removed does not fail the start, since the store is whole by now. It
  // does mean that the next open will repair it again.
  if (!cleared.ok()) {
    LOG(ERROR) << "Could not clear the repair note of " << path_ << ": "
               << cleared.ToString();
  }
  repaired_ = false;
  return true;
}

void Database::TryTransferFromRocksDB() {
  // The key goes to the store only; it is never logged.
  const std::string key =
      key_callback_ != nullptr ? key_callback_(user_id_) : std::string();
  db::DB* rocks = nullptr;
  // The path is path_ with its version suffix exchanged, which relies on path_ ending in
  // kSchemaVersion as DatabasePath builds it. Without a callback the key pointer is null, which is
  // different from passing an empty key.
  const db::Status status = db::DB::Open(
      *options_, path_.substr(0, path_.size() - strlen(kSchemaVersion)) +
                     kRocksSchemaVersion,
      &rocks, db::Type::ROCKSDB, key_callback_ != nullptr ? &key : nullptr);
  std::unique_ptr<db::DB> owned(rocks);
  if (!status.ok()) {
    LOG(ERROR) << "DB transfer failed: " << status.ToString()
               << ", continuing with old database";
  }
}

// Old database files lie next to the account directories. Entries are judged
// without following links and deleted by name inside the directory, so a
// link named like a database never leads the deletion elsewhere.
void Database::DeleteOldDatabaseVersions(const std::string& data_directory) {
  // Works for the data directory what RemoveDirectoryContents does for a database directory: links
  // are not followed and entries are addressed through the descriptor. A data directory that is
  // itself a link is refused.
  const int dir_fd =
      open(data_directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  DIR* dir = dir_fd >= 0 ? fdopendir(dir_fd) : nullptr;
  if (dir == nullptr) {
    // Logged before the close, which could overwrite errno. If fdopendir failed, the descriptor is
    // still open and ours to close.
    LOG(ERROR) << "opendir: " << SystemError(errno);
    if (dir_fd >= 0) close(dir_fd);
    return;
  }
  // Names are collected first and deleted after the walk, because whether readdir still reports
  // everything is not defined while entries are being removed.
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Matches ".db" anywhere in the name, so "a.db" and "a.db-journal" are both taken. Account
    // directories are kept whatever their name, since only regular files pass the next check.
    if (name.find(".db") == std::string::npos) continue;
    struct stat info;
    if (fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    names.push_back(name);
  }
  for (const std::string& name : names) {
    LOG(INFO) << "SYNCER DELETE " << data_directory << "/" << name;
    if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
      LOG(ERROR) << "unlink(" << data_directory << "/" << name
                 << "): " << SystemError(errno);
    }
  }
  // Closes dir_fd as well, so it has to stay below the unlinkat calls.
  closedir(dir);
}

// Destroys a store that this process does not have open. The claim is held until the function
// returns, which keeps an Open of the same path out while the files are going away.
bool Database::WipeDatabase(const std::string& path) {
  // leveldb's destroy takes the store's lock: on a store this process holds
  // its failed attempt would drop the holder's lock.
  const std::unique_ptr<StoreClaim> claim = StoreClaim::Take(nullptr, path);
  if (claim == nullptr) {
    LOG(ERROR) << "Failed to destroy the database: " << path
               << " is open in this process";
    return false;
  }
  return DestroyDatabaseFiles(path);
}

// The caller must hold the claim on the path. The store's own destroy runs first, then whatever is
// left is removed by name; the result is true only when the directory itself is gone.
bool Database::DestroyDatabaseFiles(const std::string& path) {
  LOG(INFO) << "Destroying old database files at: " << path;
  db::Options options;
  const db::Status status = db::DestroyDB(path, options);
  // "Not supported" is let through because the removal by name below still deletes the files.
  if (!status.ok() && !status.IsNotSupportedError()) {
    LOG(ERROR) << "Failed to destroy the database: " << status.ToString();
    return false;
  }
  // leveldb leaves a directory it does not own the files of (the other
  // backend's); the account's data must still leave the machine.
  if (!RemoveDirectoryContents(path)) {
    LOG(ERROR) << "Failed to destroy the database: files remain at " << path;
    return false;
  }
  return true;
}

bool Database::WipeDatabase(const std::string& user_id,
                            const std::string& data_directory,
                            const std::string& api_base_url) {
  if (!IsValidUserId(user_id)) {
    LOG(ERROR) << "Refusing to wipe a database for a user id of length "
               << user_id.size();
    return false;
  }
  // Both results are computed before they are combined, so a failure on the first directory does
  // not keep the second from being wiped.
  const bool leveldb = WipeDatabase(
      DatabasePath(user_id, data_directory, api_base_url, kSchemaVersion));
  const bool rocksdb = WipeDatabase(
      DatabasePath(user_id, data_directory, api_base_url, kRocksSchemaVersion));
  return leveldb && rocksdb;
}

void Database::SetNetworkDelegate(NetworkDelegate* delegate) {
  network_delegate_->Set(delegate);
}

// Returns the slot, which exists from construction on, so the result is not null even when no
// delegate has been set.
NetworkDelegate* Database::network_delegate() const {
  return network_delegate_.get();
}

// --- Initialisation -------------------------------------------------------------

void Database::RecordElapsed(const char* metric, int64_t start_usec) {
  if (!network_delegate_->HasTarget()) return;
  char text[64];
  // The clock counts microseconds and the metric wants milliseconds: 1500 microseconds become
  // "1.500000".
  snprintf(text, sizeof(text), "%.6f",
           static_cast<double>(NowMicros() - start_usec) / 1000.0);
  network_delegate_->RecordMetric(metric, {{"time_ms", text}});
}

// Needs a successful Open. One payload carries the primed objects from the first step to the
// second, so they are read from the database once.
bool Database::Initialize() {
  Payload payload;
  if (!InitializeObjects(&payload)) return false;
  InitializeIndexes(payload, nullptr);
  return true;
}

bool Database::InitializeObjects(Payload* payload) {
  const int64_t start = NowMicros();
  // Upgrades and the work after a repair both rewrite stored records and lists, so they run before
  // anything is loaded into memory from them.
  if (!PerformUpgrades()) return false;
  if (repaired_ && !MakeWholeAfterRepair()) return false;
  // The install time is noted only for a store that has not synced yet. One that has synced but
  // lacks the preference is left without it, since the current time would be wrong.
  if (Empty() && preferences_->Get("installed_usec").empty()) {
    SetTimePreference("installed_usec");
  }
  for (proto::id::Type type : Type::primed_types()) {
    if (!storage_->LoadType(type, payload)) return false;
  }
  // The signed-in user's member records of the primed threads, so that the
  // unread chats at start count what the user has seen, as every later
  // write does.
  Payload with_members(*payload);
  for (const Thread& thread : payload->threads()) {
    ThreadMember member;
    // A thread without a member id, or whose member record cannot be read, is simply passed over.
    // The user check keeps another user's read state from being counted as this user's.
    if (!thread.member_id().empty() &&
        storage_->Read(thread.member_id(), &member, true) &&
        member.user_id() == user_id_) {
      *with_members.add_thread_members() = member;
    }
  }
  InitializeLocalIndexes(with_members);
  // Loads the stored safe-to-open marks; before this, lookups for them answer no.
  if (!checksum_->Initialize()) return false;
  RecordElapsed("syncer_database_initialize_objects", start);
  return true;
}

void Database::InitializeLocalIndexes(const Payload& payload) {
  Type::EnumerateTypes([&](const Type& type) {
    type.InitializeLocalIndexesForType(storage_.get(), local_indexes_.get(),
                                       payload);
  });
}

bool Database::InitializeIndexes(const Payload& payload, Changes* changes) {
  const int64_t start = NowMicros();
  Autocomplete* search = autocomplete();
  for (const Thread& thread : payload.threads()) search->Update(thread, false);
  for (const Folder& folder : payload.folders()) search->Update(folder);
  // Contacts are keyed by the user they describe so the loop over users can join the two lists.
  // The pointers refer into the payload, which must outlive the map; if a user has two live
  // contacts, the later one wins.
  std::map<std::string, const Contact*> contacts;
  for (const Contact& contact : payload.contacts()) {
    if (!contact.deleted()) contacts[contact.user_id()] = &contact;
  }
  // Deleted users are skipped even if a live contact points to them. A user without a contact is
  // still searchable, with the fixed values passed in the other branch.
  for (const User& user : payload.users()) {
    if (user.deleted()) continue;
    auto it = contacts.find(user.id());
    if (it != contacts.end()) {
      search->Update(user, *it->second);
    } else {
      search->Update(user, 2, 0.0);
    }
  }
  for (const CompanyMember& member : payload.company_members()) {
    search->Update(member);
  }
  for (const ElementConfig& config : payload.element_configs()) {
    search->Update(config);
  }
  for (const Workgroup& workgroup : payload.workgroups()) {
    search->Update(workgroup);
  }
  for (const InvitedCompanyMember& member : payload.invited_company_members()) {
    search->Update(member);
  }
  // Stored fragments go in under the name later writes and tombstones use,
  // so that those reach them.
  std::map<std::string, proto::fragments::Fragment> fragments;
  std::vector<proto::fragments::CollectionData> collections;
  // The collections are read before the fragments because the name a fragment is stored under
  // depends on them.
  storage_->ReadFragmentCollectionData(&collections);
  // A failed read leaves the fragments out of the search but does not fail the start.
  if (storage_->ReadAllFragments(&fragments)) {
    for (const auto& [key, fragment] : fragments) {
      search->Update(fragment,
                     Autocomplete::FragmentSourceForRecordKey(key, collections));
    }
  }
  RecordElapsed("syncer_database_initialize_indexes", start);
  LOG(INFO) << "Autocomplete initialized in "
            << static_cast<double>(NowMicros() - start) / 1000.0 << "ms.";
  // Runs after the loops above and takes its data from storage, not from the payload. Initialize
  // passes null for the changes.
  Type::Get(proto::id::SERVICE_IMPORT)
      ->UpdateLocalIndexesForType(storage_.get(), local_indexes_.get(),
                                  changes);
  return true;
}

// The smaller start for a linked account: it does the same upgrades and repair work but loads a
// shorter list of types and fills neither the autocomplete nor the safe-to-open marks.
bool Database::InitializeForLinkedAccount() {
  if (!PerformUpgrades()) return false;
  if (repaired_ && !MakeWholeAfterRepair()) return false;
  Payload payload;
  for (proto::id::Type type : Type::linked_account_primed_types()) {
    if (!storage_->LoadType(type, &payload)) return false;
  }
  const int threads = payload.threads_size();
  for (int i = 0; i < threads; ++i) {
    // The reference stays valid while members are added, because they go into a different field of
    // the payload. Nobody else uses this payload, so no copy is needed as in InitializeObjects.
    const Thread& thread = payload.threads(i);
    ThreadMember member;
    if (!thread.member_id().empty() &&
        LoadObject(thread.member_id(), &member, true)) {
      *payload.add_thread_members() = member;
    }
  }
  InitializeLocalIndexes(payload);
  return true;
}

// --- Upgrades ---------------------------------------------------------------------

std::string IndexUpgradeKey(proto::id::Type type, int version) {
  // THREAD with version 11 gives "perform_index_upgrade_THREAD_11". Raising the version yields a
  // key no store has yet, which is how a rebuild is requested for existing stores.
  return "perform_index_upgrade_" + proto::id::Type_Name(type) + "_" +
         std::to_string(version);
}

// Stores the current time, but readers only test whether the value is empty. If the write fails,
// the step it marks simply runs again at the next start.
void Database::SetTimePreference(const std::string& name) {
  if (!preferences_->Set(name, NowMicrosText())) {
    LOG(ERROR) << "Could not store the preference " << name;
  }
}

bool Database::PerformIndexUpgrade(proto::id::Type type, int version) {
  const std::string key = IndexUpgradeKey(type, version);
  if (!preferences_->Get(key).empty()) return true;
  // The mark is set only after a complete rebuild, so a failed one is repeated at the next start.
  if (!RebuildIndexesForType(type, "", nullptr)) return false;
  SetTimePreference(key);
  return true;
}

bool Database::PerformIndexUpgrade(proto::id::Type type, int version,
                                   int prerequisite_version) {
  // For stores that ran the earlier version: THREAD_MEMBER with version 2 and prerequisite 1 is
  // rebuilt only where the mark of version 1 exists. Elsewhere it returns true without work and
  // without a mark.
  if (preferences_->Get(IndexUpgradeKey(type, prerequisite_version)).empty()) {
    return true;
  }
  return PerformIndexUpgrade(type, version);
}

bool Database::PerformCustomIndexUpgrade(proto::id::Type type,
                                         const std::string& name, int version,
                                         IndexFunction function) {
  // The list name is part of the key, as in "perform_index_upgrade_MESSAGE_top-level_1", so a
  // custom list is versioned apart from the type's other lists.
  const std::string key = "perform_index_upgrade_" + proto::id::Type_Name(type) +
                          "_" + name + "_" + std::to_string(version);
  if (!preferences_->Get(key).empty()) return true;
  if (!RebuildIndexesForType(type, name, function)) return false;
  SetTimePreference(key);
  return true;
}

bool Database::ForcedResync(const char* preference, proto::id::Type type) {
  if (!preferences_->Get(preference).empty()) return true;
  if (!ForceResyncForType(type)) return false;
  SetTimePreference(preference);
  return true;
}

// Messages of the plain kind, outside annotations, listed at the top level.
static bool IndexTopLevelMessage(const Object& object, Index* index,
                                 db::WriteBatch* batch, Changes* changes) {
  // The cast is unchecked and relies on this function being registered for MESSAGE only. Returning
  // false means that nothing was listed and the object is not counted.
  const Message& message = static_cast<const Message&>(object);
  if (message.type() != 0 || message.has_annotation() || message.deleted()) {
    return false;
  }
  // The list name must begin with "Message/top-level", the prefix RebuildIndexesForType clears
  // first; under another name, old entries would survive a rebuild. Within a thread the entries
  // are ordered by creation time.
  index->Update(batch, changes, "Message/top-level/" + message.thread_id(),
                message.id(), message.created_usec(), /*remove=*/false,
                /*descending=*/false);
  return true;
}

// Runs at each start; steps that are already marked cost one preference read. The first failure
// stops the run, and since finished steps keep their marks, the next start resumes at the one that
// failed.
bool Database::PerformUpgrades() {
  const std::pair<proto::id::Type, int> kIndexUpgrades[] = {
      {proto::id::THREAD, 11},         {proto::id::FOLDER, 8},
      {proto::id::FOLDER_OBJECT, 7},   {proto::id::CONTACT, 6},
      {proto::id::COMPANY, 3},         {proto::id::WORKGROUP, 12},
      {proto::id::COMPANY_MEMBER, 2},  {proto::id::WORKGROUP_MEMBER, 9},
      {proto::id::INVITED_COMPANY_MEMBER, 2}};
  for (const auto& [type, version] : kIndexUpgrades) {
    if (!PerformIndexUpgrade(type, version)) return false;
  }
  if (!PerformIndexUpgrade(proto::id::THREAD_MEMBER, 2, 1)) return false;

  // These two rebuilds wait for their rollouts. While a rollout is off nothing is marked, so the
  // rebuild happens at the first start after it is turned on.
  proto::rollouts::RolloutState rollouts;
  preferences_->GetRolloutState(&rollouts);
  if (rollouts.myrtane_replies() &&
      !PerformIndexUpgrade(proto::id::MESSAGE, 1)) {
    return false;
  }
  if (rollouts.activity_log_improvements() &&
      !PerformCustomIndexUpgrade(proto::id::MESSAGE, "top-level", 1,
                                 &IndexTopLevelMessage)) {
    return false;
  }

  // The names are the keys under which each resync is marked as done. Renaming one would make
  // existing stores resync that type again.
  const std::pair<const char*, proto::id::Type> kResyncs[] = {
      {"upgrade_companies_intercept_public_sharing2", proto::id::COMPANY},
      {"user_requests", proto::id::USER_REQUEST},
      {"resync_folder_members", proto::id::FOLDER_MEMBER},
      {"resync_wg_members", proto::id::WORKGROUP_MEMBER},
      {"resync_folders_for_company_stub", proto::id::FOLDER},
      {"resync_threads_3", proto::id::THREAD}};
  for (const auto& [preference, type] : kResyncs) {
    if (!ForcedResync(preference, type)) return false;
  }

  // A full resync of thread members covers the robots too, so both marks are set. A store that has
  // already done the full one but lacks the robot mark resyncs the robot members alone.
  if (preferences_->Get("resync_thread_members3").empty()) {
    if (!ForceResyncForType(proto::id::THREAD_MEMBER)) return false;
    SetTimePreference("resync_thread_members3");
    SetTimePreference("resync_robot_thread_members");
  } else if (preferences_->Get("resync_robot_thread_members").empty()) {
    if (!ForceResyncForType<ThreadMember>(
            proto::id::THREAD_MEMBER,
            [](const ThreadMember& member) { return member.robot(); })) {
      return false;
    }
    SetTimePreference("resync_robot_thread_members");
  }

  // A failed purge stops the upgrades; it is tried again at the next start.
  if (preferences_->Get("local_document_snapshots_prelaunch_purge").empty()) {
    if (!storage_->PurgeLocalDocumentSnapshots()) return false;
    SetTimePreference("local_document_snapshots_prelaunch_purge");
  }
  if (preferences_->Get("resource_manifest_parcels").empty()) {
    if (!storage_->MigrateResourceParcels()) return false;
    SetTimePreference("resource_manifest_parcels");
  }
  return true;
}

bool Database::RebuildIndexesForType(proto::id::Type type,
                                     const std::string& name,
                                     IndexFunction function) {
  // With a function but no name, the prefix would be "Message/" and clear the type's other lists,
  // while the function puts back only its own. The name narrows it to "Message/top-level".
  CHECK(function == nullptr || name.length() > 0);
  const int64_t start = NowMicros();
  LOG(INFO) << "Updating indexes " << proto::id::Type_Name(type) << "/"
            << name;
  std::unique_ptr<Object> prototype = Type::Get(type)->CreateObject();
  // A type that has no object to create has no lists to rebuild. This counts as success, so the
  // caller marks the upgrade as done.
  if (prototype == nullptr) return true;
  const std::string prefix = prototype->GetDescriptor()->name() + "/" + name;
  db::WriteBatch batch;
  // The deletions and the new entries share one batch, so the old lists are replaced in a single
  // write. Returning before that write leaves them as they were.
  if (!index_->DeleteIndexes(&batch, prefix).ok()) return false;
  Changes changes(Changes::Source::CLIENT, clock_);
  std::unique_ptr<Type> behaviour = Type::Get(type);
  int count = 0;
  const bool read = storage_->ReadType(
      type, [&](const db::Slice&, const Object& object) {
        // Without a function, the type's own index code runs on each object. A custom function
        // decides per object and is counted only when it lists something, so the logged count can
        // be lower than the number read.
        if (function == nullptr) {
          ++count;
          behaviour->UpdateIndexes(&batch, storage_.get(), index_.get(),
                                   user_id_, object, false, &changes);
        } else if (function(object, index_.get(), &batch, &changes)) {
          ++count;
        }
      });
  // A partial rebuild would leave lists missing entries.
  if (!read) return false;
  const bool ok = Storage::CheckWriteStatus(
      db_->Write(db::WriteOptions(), &batch), nullptr, network_delegate_.get());
  LOG(INFO) << "Updated indexes " << proto::id::Type_Name(type) << "/" << name
            << " with " << count << " objects; took "
            << (NowMicros() - start) / 1000 << "ms";
  return ok;
}

bool Database::RebuildIndexes(Changes* changes) {
  const int64_t start = NowMicros();
  LOG(INFO) << "Upgrading indexes for all types.";
  db::WriteBatch batch;
  // As with a single type, the old lists disappear in the same write that brings the new ones. The
  // batch holds the entries for the whole store until then.
  if (!index_->DeleteAllIndexes(&batch).ok()) return false;
  const bool read = storage_->ReadAll(
      [&](const Type& type, const db::Slice&, const Object& object) {
        type.UpdateIndexes(&batch, storage_.get(), index_.get(), user_id_,
                           object, false, changes);
      },
      "");
  if (!read) return false;
  // The caller's changes are passed along, so a failed write is noted there as well as in the
  // return value.
  const bool ok = Storage::CheckWriteStatus(
      db_->Write(db::WriteOptions(), &batch), changes, network_delegate_.get());
  LOG(INFO) << "Upgraded indexes for all types in "
            << (NowMicros() - start) / 1000 << "ms";
  return ok;
}

bool Database::ForceResyncForType(proto::id::Type type) {
  return ForceResyncForType(type, nullptr);
}

bool Database::ForceResyncForType(
    proto::id::Type type, const std::function<bool(const Object&)>& predicate) {
  const int64_t start = NowMicros();
  LOG(INFO) << "Forcing resync for " << proto::id::Type_Name(type);
  // Nothing is fetched here. The stored checksums are invalidated, for the whole type or for the
  // objects the predicate picks, and that is what makes the objects count as out of date.
  const bool ok = storage_->InvalidateChecksumsForType(type, predicate);
  LOG(INFO) << "Forced resync for " << proto::id::Type_Name(type) << " in "
            << (NowMicros() - start) / 1000 << "ms";
  return ok;
}

// Judged by the preferences that record sync progress, not by scanning for objects. One of them
// being set is enough for the store not to count as empty.
bool Database::Empty() {
  return preferences_->Get("min_updated_usec").empty() &&
         preferences_->Get("update_checkpoint_usec").empty() &&
         preferences_->Get("update_inbox_first_response_complete").empty();
}

void Database::EnableThumbnailParcels() {
  // Needed on each call, since it is a setting of this Storage object; the download below is tied
  // to a stored mark instead.
  storage_->EnableThumbnailParcels();
  if (!preferences_->Get("parcels_initialized").empty()) return;
  // The mark goes in before the download begins; once it is stored, later calls return above.
  SetTimePreference("parcels_initialized");
  LOG(INFO) << "Downloading parcels for the first time";
  Changes changes(Changes::Source::SYNC, clock_);
  storage_->DownloadAllParcels(&changes);
}

}  // namespace syncer

/*
 * Keeps one account's downloaded files on disk and shares a single fetch among the delegates
 * waiting for the same hash. A load is admitted, then joined to a running request or started; a
 * started one looks on disk, fetches on a miss, writes the bytes on the global queue and ends in
 * CallDelegatesForHash on the main loop. The waiting delegates (requests_) and the recorded names
 * (filenames_) are shared under mu_, which is released before the disk, the network or a delegate
 * is touched. Pending steps hold the CDN by shared pointer, so it has to be owned by one, as
 * Create arranges.
 */
#include "desktop/mac/Desktop/Core/cdn.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "cocoa/Core/account.h"
#include "cocoa/Core/deployment.h"
#include "cocoa/Core/http.h"
#include "cocoa/Core/localization.h"
#include "desktop/mac/Desktop/Core/api.h"
#include "platform/folders.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace {

constexpr char kSystemErrorDomain[] = "POSIX";
constexpr char kFallbackFileName[] = "file";
// The longest file name the file systems take, and the suffix of the
// temporary file a write goes through (WriteAtomically).
constexpr size_t kMaxFileNameBytes = 255;
// WriteAtomically appends this many characters to the path, so PathForHash leaves room for them:
// sizeof counts the closing null, hence 8 - 1 = 7 bytes.
constexpr char kTemporarySuffix[] = ".XXXXXX";
// An extension longer than this is no extension worth keeping whole.
constexpr size_t kMaxKeptExtensionBytes = 32;

// `text` cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string_view CutOnUtf8Boundary(std::string_view text, size_t bytes) {
  // Past this line text.size() > bytes, so text[end] below is in range. Example: "a" followed by a
  // two-byte character (61 C3 A9), cut to 2: text[2] is a continuation byte, so end steps back to
  // 1 and "a" is left rather than half a character.
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  // Back over continuation bytes (10xxxxxx) to the start of a character.
  while (end > 0 &&
         (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

ShellError CacheError(CDN::ErrorCode code) {
  ShellError error;
  error.domain = CDN::ErrorDomain();
  error.code = code;
  error.description = Localization::instance()->Translate("Error downloading file");
  return error;
}

ShellError SystemError(int error_number) {
  ShellError error;
  error.domain = kSystemErrorDomain;
  error.code = error_number;
  error.description = strerror(error_number);
  return error;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  // Unlike the check for cached files below, stat follows symbolic links, so a link to a folder
  // counts as a folder.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The entry itself: a symbolic link planted in the cache is no cached file,
// whatever it points at.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Makes `path` and its missing parents, each of mode 0700.
bool MakeFolders(const std::string& path) {
  if (IsDirectory(path)) return true;
  // Tries each prefix from the top: "/a/b/c" gives "/a", "/a/b" and at last the whole path, when
  // find returns npos. The search starts at 1 to skip the leading slash, whose prefix would be
  // empty.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    // An existing entry is no failure, which also covers another thread making the same folder
    // meanwhile. It may be something other than a folder, so the result is taken from the check at
    // the end and not from mkdir.
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) break;
    if (slash == std::string::npos) break;
  }
  return IsDirectory(path);
}

bool WriteAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    // write may be interrupted before it has written anything, which is retried, or may take just
    // part of the data, which the loop continues from `written`.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// Writes beside `path` and renames into place, so a reader sees the whole
// file or none. The error of a failure, else none.
std::optional<ShellError> WriteAtomically(const std::string& path,
                                          const std::string& data) {
  // In the same folder as the target, because rename replaces a file in one step only within a
  // file system. mkostemp fills in the X's in place, so `temp` holds the real name afterwards.
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return SystemError(errno);
  bool ok = WriteAll(fd, data);
  // Kept before close, which may overwrite errno. The value has meaning only when the write
  // failed; a failure of close or rename sets its own below.
  int error_number = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error_number = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return std::nullopt;
  if (ok) error_number = errno;
  // Reached on each failure after the temporary file was made, so that no partial file stays in
  // the cache folder. The error number was saved before this call can change errno.
  unlink(temp.c_str());
  return SystemError(error_number);
}

}  // namespace

std::shared_ptr<CDN> CDN::Create(std::shared_ptr<const API> api) {
  return std::shared_ptr<CDN>(new CDN(std::move(api)));
}

// user_id_ is read through api_, so api_ has to be declared before it in the class: members are
// initialized in declaration order, not in the order of this list.
CDN::CDN(std::shared_ptr<const API> api)
    : api_(std::move(api)),
      user_id_(api_->account().user_id()),
      caches_(platform::Platform::Current()->folders().caches),
      main_loop_(platform::Platform::Current()->main_loop()),
      global_queue_(platform::Platform::Current()->global_queue()) {}

CDN::~CDN() { LOG(INFO) << "CDN instance dealloc-ed"; }

const std::string& CDN::ErrorDomain() {
  return Deployment::Current().cdn_error_domain;
}

// The hash becomes part of a file name and of a URL. The permitted characters include no slash,
// dot, "#" or "?", so it can neither leave the cache folder nor change the URL's structure.
bool CDN::IsValidHash(std::string_view hash) {
  return !hash.empty() && hash.size() <= kMaxHashLength &&
         std::all_of(hash.begin(), hash.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

// Keeps what follows the last slash or backslash: "a/b\c.png" gives "c.png". A name ending in a
// separator is left empty and becomes the fallback, and a single control character replaces the
// whole name, not just that character.
std::string CDN::CleanFileName(std::string_view name) {
  const size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  const bool has_control = std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (name.empty() || name == "." || name == ".." || has_control) {
    return kFallbackFileName;
  }
  return std::string(name);
}

// Shortens the stem and keeps a short extension. Example: "longpicture.png" with max_bytes 10 has
// its dot at 11, so the extension takes 15 - 11 = 4 bytes, within min(32, 10 / 2) = 5; the stem is
// cut to 6 bytes and the result is "longpi.png". An extension over the limit is treated as part of
// the stem and cut with it.
std::string CDN::FittedFileName(const std::string& name, size_t max_bytes) {
  if (name.size() <= max_bytes) return name;
  // The extension: from the last dot, when the dot does not start the name
  // and what follows is short.
  const size_t dot = name.rfind('.');
  std::string_view extension;
  if (dot != std::string::npos && dot > 0 &&
      name.size() - dot <= std::min(kMaxKeptExtensionBytes, max_bytes / 2)) {
    extension = std::string_view(name).substr(dot);
  }
  const std::string_view stem = CutOnUtf8Boundary(
      std::string_view(name).substr(0, name.size() - extension.size()),
      max_bytes - extension.size());
  std::string fitted = std::string(stem) + std::string(extension);
  if (stem.empty() || fitted == "." || fitted == "..") {
    return kFallbackFileName;
  }
  return fitted;
}

// The user id is a path component, so an invalid one gives an empty string instead of a path. When
// the folder cannot be made the path is returned all the same, and the later read or write fails
// on it.
std::string CDN::Directory() const {
  if (!Account::IsValidUserId(user_id_)) return "";
  const std::string directory = caches_ + "/" + user_id_ + "/files";
  if (!MakeFolders(directory)) {
    LOG(ERROR) << "Could not make the file cache folder of " << user_id_
               << ": " << strerror(errno);
  }
  return directory;
}

std::string CDN::BaseUrl() const { return api_->host().cdn_base_url(); }

// Returns an empty string for an invalid hash or account. Locks mu_ when it looks up the name, so
// callers must not hold it. The path depends on the recorded name, so the same hash under another
// name is another file.
std::string CDN::PathForHash(const std::string& hash,
                             bool lookup_file_name) const {
  if (!IsValidHash(hash)) return "";
  std::string name = kDefaultFileName;
  if (lookup_file_name) {
    syncer::MutexLock lock(&mu_);
    const auto it = filenames_.find(hash);
    if (it != filenames_.end()) name = it->second;
  }
  const std::string directory = Directory();
  if (directory.empty()) return "";
  // Leaves room for the temporary suffix, the hash and the dash. With the hash "hash01" the name
  // may have 255 - 7 - 6 - 1 = 241 bytes, so the leaf has at most 248 and its temporary file 255.
  const std::string leaf =
      hash + "-" +
      FittedFileName(CleanFileName(name),
                     kMaxFileNameBytes - (sizeof(kTemporarySuffix) - 1) -
                         hash.size() - 1);
  // Both parts are checked already; this keeps any later change honest.
  if (leaf.find('/') != std::string::npos || leaf == "." || leaf == "..") {
    LOG(ERROR) << "File cache path left its folder (hash of " << hash.size()
               << " characters)";
    return "";
  }
  return directory + "/" + leaf;
}

void CDN::LoadHash(const std::string& hash,
                   std::weak_ptr<CDNDelegate> delegate) {
  if (!Admit(hash, delegate)) return;
  // False means that a running load will tell this delegate too, so nothing more is started here.
  if (!JoinOrStart(hash, delegate, std::nullopt)) return;
  LoadFromCache(hash, [self = shared_from_this(), hash] {
    self->FetchFromCdn(hash);
  });
}

void CDN::LoadFile(const std::string& hash,
                   std::weak_ptr<CDNDelegate> delegate) {
  LoadHash(hash, std::move(delegate));
}

void CDN::LoadFile(const std::string& hash,
                   const std::optional<std::string>& extension,
                   std::weak_ptr<CDNDelegate> delegate) {
  if (extension && IsValidHash(hash)) {
    syncer::MutexLock lock(&mu_);
    // Recorded before LoadHash, whose JoinOrStart keeps an existing name, so extension "svg" leads
    // to a lookup of "<hash>-image.svg". Cleaning also covers an extension that contains a
    // separator. The lock ends with this block, since LoadHash takes it again.
    filenames_[hash] = CleanFileName("image." + *extension);
  }
  LoadHash(hash, std::move(delegate));
}

void CDN::LoadBlob(const std::string& hash, const std::string& thread_id,
                   const std::optional<std::string>& secret_path,
                   const std::string& name,
                   std::weak_ptr<CDNDelegate> delegate) {
  if (!Admit(hash, delegate)) return;
  // The name is recorded only when this call starts the load. One that joins a running load is
  // told the name recorded for that hash, not its own.
  if (!JoinOrStart(hash, delegate, CleanFileName(name))) return;
  LoadFromCache(hash, [self = shared_from_this(), hash, thread_id,
                       secret_path] {
    self->FetchBlob(hash, thread_id, secret_path);
  });
}

void CDN::LoadFileBlob(const std::string& hash, const std::string& thread_id,
                       const std::optional<std::string>& secret_path,
                       const std::string& name,
                       std::weak_ptr<CDNDelegate> delegate) {
  LoadBlob(hash, thread_id, secret_path, name, std::move(delegate));
}

// Returns true when the caller must start the load. Lookup and insertion happen under one lock, so
// two callers cannot both start the same hash.
bool CDN::JoinOrStart(const std::string& hash,
                      const std::weak_ptr<CDNDelegate>& delegate,
                      const std::optional<std::string>& name) {
  syncer::MutexLock lock(&mu_);
  const auto running = requests_.find(hash);
  if (running != requests_.end()) {
    std::vector<std::weak_ptr<CDNDelegate>>& waiting = running->second;
    // Each delegate is told once, however often it asked.
    const bool known =
        std::any_of(waiting.begin(), waiting.end(), [&delegate](const auto& w) {
          // Neither orders before the other when both share one owner. This compares the owners
          // without locking the pointers, so it works for expired delegates too.
          return !w.owner_before(delegate) && !delegate.owner_before(w);
        });
    if (!known) waiting.push_back(delegate);
    return false;
  }
  requests_[hash] = {delegate};
  if (name) {
    filenames_[hash] = *name;
  } else {
    // A load without a name keeps the one recorded earlier, under which the file may already be on
    // disk; the default is used only for a hash not seen before.
    filenames_.try_emplace(hash, kDefaultFileName);
  }
  return true;
}

// A refusal leaves requests_ alone and is posted, so the delegate is not called from inside its
// own Load call. The empty path tells it that there is no file.
bool CDN::Admit(const std::string& hash,
                const std::weak_ptr<CDNDelegate>& delegate) {
  const char* reason;
  if (!IsValidHash(hash)) {
    reason = "malformed hash";
  } else if (!Account::IsValidUserId(user_id_)) {
    reason = "the account has no cache folder";
  } else {
    return true;
  }
  // The hash may be anything: only its length is logged.
  LOG(ERROR) << "File cache refused a request: " << reason << " (hash of "
             << hash.size() << " characters)";
  main_loop_->Post([delegate, hash, error = CacheError(kRefused)] {
    if (std::shared_ptr<CDNDelegate> alive = delegate.lock()) {
      alive->CdnFileLoaded("", hash, "", &error);
    }
  });
  return false;
}

void CDN::LoadFromCache(const std::string& hash,
                        const std::function<void()>& on_cache_miss) {
  // An empty path from PathForHash fails the check and counts as a miss.
  if (IsRegularFile(PathForHash(hash, true))) {
    CallDelegatesForHash(hash, std::nullopt);
    return;
  }
  on_cache_miss();
}

void CDN::FetchFromCdn(const std::string& hash) {
  std::shared_ptr<CDN> self = shared_from_this();
  HTTP::Get(
      BaseUrl() + "/" + hash + "#noloop", {},
      [self, hash](const HTTPResponse&, std::string data) {
        self->SaveFileData(std::move(data), hash);
      },
      [self, hash](const ShellError& error) {
        self->CallDelegatesForHash(hash, error);
      });
}

void CDN::FetchBlob(const std::string& hash, const std::string& thread_id,
                    const std::optional<std::string>& secret_path) {
  api_->LoadBlob(hash, thread_id, secret_path,
                 [self = shared_from_this(), hash](const ShellError* error,
                                                   std::string data) {
                   if (error != nullptr) {
                     // Copied by value, because the callback's pointer is not kept for the later
                     // main loop step.
                     self->CallDelegatesForHash(hash, *error);
                   } else {
                     self->SaveFileData(std::move(data), hash);
                   }
                 });
}

void CDN::SaveFileData(std::string data, const std::string& hash) {
  // An empty body counts as a failed download. Otherwise an empty file would be written and found
  // as a hit by every later lookup.
  if (data.empty()) {
    CallDelegatesForHash(hash, CacheError(kDownloadFailed));
    return;
  }
  const std::string path = PathForHash(hash, true);
  // Shared so that copying the operation does not copy the bytes.
  auto shared_data = std::make_shared<const std::string>(std::move(data));
  global_queue_->AddOperation(
      [self = shared_from_this(), path, shared_data, hash] {
        std::optional<ShellError> error = WriteAtomically(path, *shared_data);
        if (error) {
          LOG(ERROR) << "Could not write the cached file of hash " << hash
                     << ": " << error->description;
        }
        // Called after the write has ended, so on success the whole file is at its path before a
        // delegate is told. A failed write is reported to the delegates like a failed fetch.
        self->CallDelegatesForHash(hash, std::move(error));
      });
}

// May be called from any thread. The request stays in requests_ until the posted step runs, so a
// delegate that asks in between still joins and is told.
void CDN::CallDelegatesForHash(const std::string& hash,
                               std::optional<ShellError> error) {
  main_loop_->Post([self = shared_from_this(), hash,
                    error = std::move(error)] {
    std::vector<std::shared_ptr<CDNDelegate>> alive;
    std::string name = kDefaultFileName;
    {
      syncer::MutexLock lock(&self->mu_);
      const auto running = self->requests_.find(hash);
      if (running != self->requests_.end()) {
        for (const std::weak_ptr<CDNDelegate>& delegate : running->second) {
          if (std::shared_ptr<CDNDelegate> strong = delegate.lock()) {
            alive.push_back(std::move(strong));
          }
        }
        // Removed before the delegates are called, so one that asks for the hash again from its
        // callback starts a new load instead of joining a finished one.
        self->requests_.erase(running);
      }
      const auto recorded = self->filenames_.find(hash);
      if (recorded != self->filenames_.end()) name = recorded->second;
    }
    // Points into this closure, so a delegate that needs the error after its callback has to copy
    // it.
    const ShellError* reported = error ? &*error : nullptr;
    // Runs after the lock's block has ended, because PathForHash takes mu_ and a delegate may call
    // back into the CDN. The strong pointers in `alive` keep each delegate in existence during its
    // call.
    for (const std::shared_ptr<CDNDelegate>& delegate : alive) {
      delegate->CdnFileLoaded(self->PathForHash(hash, true), hash, name,
                              reported);
    }
  });
}

// The file cache of one account: files fetched by content hash, from the
// content-delivery host (pictures by hash alone) or, for attachments, from
// the account's blob endpoint, and kept as plain files named
// "<hash>-<name>" in the account's cache folder, "<caches>/<user id>/files".
// A folder per account means a file fetched with one account's token is
// never served to another.
//
// One fetch runs per hash: later requests for a hash being fetched wait for
// it. Every party that asked (a CDNDelegate, held weakly) is told on the main
// loop with the cached file's path or an error. A delegate that goes away
// first is not told and does not stop the fetch.
//
// Hashes and names come from URLs, the page and the servers, so a hash is
// accepted only of [A-Za-z0-9_-] (1 to 128 characters) and a name is reduced
// to a clean last path component ("file" when none is left); a refused
// request ends with an error to its delegate and an ERROR line. The name
// part of a file's name is shortened (on a UTF-8 boundary, keeping its
// extension) so that "<hash>-<name>" and the suffix of the temporary file it
// is written through fit in 255 bytes; delegates are still told the name
// recorded for the hash. Only regular files count as cached: a symbolic
// link in the folder is not followed.
//
// The cache is shared by the blocks it starts (they hold it), so it is made
// with Create and lives until its last fetch has ended.
//
// Thread contract: the load operations may be called from any thread (the
// web views' URL loading calls them on its own); mu_ guards requests_ and
// filenames_, and is never held while a delegate runs. Files are written on
// the platform's global queue; delegates are told on the main loop.

#ifndef DESKTOP_MAC_DESKTOP_CORE_CDN_H_
#define DESKTOP_MAC_DESKTOP_CORE_CDN_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cocoa/Core/shell_error.h"
#include "syncer/core/base/mutex.h"

class API;

namespace platform {
class MainLoop;
class OperationQueue;
}  // namespace platform

class CDNDelegate {
 public:
  virtual ~CDNDelegate() = default;

  // On the main loop. `path` is where the file is, or would have been (empty
  // for a refused request); `name` the file name recorded for the hash;
  // `error` null on success.
  virtual void CdnFileLoaded(const std::string& path, const std::string& hash,
                             const std::string& name,
                             const ShellError* error) = 0;
};

class CDN : public std::enable_shared_from_this<CDN> {
 public:
  enum ErrorCode {
    kDownloadFailed = 0,  // an empty answer
    kRefused = 1,         // a malformed hash, or an account without a folder
  };
  static constexpr char kDefaultFileName[] = "image.png";
  static constexpr size_t kMaxHashLength = 128;

  static std::shared_ptr<CDN> Create(std::shared_ptr<const API> api);
  ~CDN();

  CDN(const CDN&) = delete;
  CDN& operator=(const CDN&) = delete;

  // The account's cache folder, made (mode 0700, with its parents) when it
  // is missing; empty when the account's user id cannot name a folder.
  std::string Directory() const;
  // The content-delivery base URL of the account's host; empty when unset.
  std::string BaseUrl() const;
  // The folder, "/", the hash, "-" and the name recorded for the hash (or
  // "image.png"); with `lookup_file_name` false always "image.png". Empty
  // for a hash that is refused.
  std::string PathForHash(const std::string& hash, bool lookup_file_name) const;

  // A content-delivery file; records "image.png" when the hash has no name.
  void LoadHash(const std::string& hash, std::weak_ptr<CDNDelegate> delegate);
  void LoadFile(const std::string& hash, std::weak_ptr<CDNDelegate> delegate);
  // Records "image.<extension>" first, when given.
  void LoadFile(const std::string& hash,
                const std::optional<std::string>& extension,
                std::weak_ptr<CDNDelegate> delegate);
  // An attachment of a thread; a fetch it starts records `name`.
  void LoadBlob(const std::string& hash, const std::string& thread_id,
                const std::optional<std::string>& secret_path,
                const std::string& name, std::weak_ptr<CDNDelegate> delegate);
  void LoadFileBlob(const std::string& hash, const std::string& thread_id,
                    const std::optional<std::string>& secret_path,
                    const std::string& name,
                    std::weak_ptr<CDNDelegate> delegate);

  // Tells the delegates of `hash` when its file is cached, else runs
  // `on_cache_miss`; on the caller's thread.
  void LoadFromCache(const std::string& hash,
                     const std::function<void()>& on_cache_miss);
  // Writes the fetched data on the global queue, then tells the delegates.
  void SaveFileData(std::string data, const std::string& hash);
  // Tells every delegate of `hash` that is still alive, on the main loop,
  // and ends the fetch.
  void CallDelegatesForHash(const std::string& hash,
                            std::optional<ShellError> error);

  static bool IsValidHash(std::string_view hash);
  // The last path component of `name`; "file" when it is empty, "." or "..",
  // or holds a NUL or another control character.
  static std::string CleanFileName(std::string_view name);
  // `name` within `max_bytes` bytes: its stem cut on a UTF-8 boundary, its
  // extension (a short one after the last dot) kept; "file" when no stem is
  // left.
  static std::string FittedFileName(const std::string& name, size_t max_bytes);
  // The domain of the cache's own errors (a build setting).
  static const std::string& ErrorDomain();

 private:
  explicit CDN(std::shared_ptr<const API> api);

  // Starts a fetch of `hash` unless one runs; false when one ran and
  // `delegate` joined it. `name`, when given, is recorded for a new fetch.
  bool JoinOrStart(const std::string& hash,
                   const std::weak_ptr<CDNDelegate>& delegate,
                   const std::optional<std::string>& name);
  // Whether a request for `hash` may be served; else ends it with an ERROR
  // line and an error to `delegate`.
  bool Admit(const std::string& hash,
             const std::weak_ptr<CDNDelegate>& delegate);
  void FetchFromCdn(const std::string& hash);
  void FetchBlob(const std::string& hash, const std::string& thread_id,
                 const std::optional<std::string>& secret_path);

  const std::shared_ptr<const API> api_;
  const std::string user_id_;
  const std::string caches_;
  platform::MainLoop* const main_loop_;
  platform::OperationQueue* const global_queue_;

  mutable syncer::Mutex mu_;
  // Hash -> the delegates waiting for its running fetch.
  std::map<std::string, std::vector<std::weak_ptr<CDNDelegate>>>
      requests_;                                    // guarded by mu_
  std::map<std::string, std::string> filenames_;   // guarded by mu_
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_CDN_H_

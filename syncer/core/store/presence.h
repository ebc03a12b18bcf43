// Who is looking at what, in memory only.
//
// Presence keeps the sessions the servers push (one syncer.Session per window
// of a user on some device), the last known reachability of each user, and
// which users view which object. It answers whether somebody else (or another
// window of the same user) views an object, who is messaging in a thread, and
// whether and how a user is online. Sessions expire by age: they are kept up
// to 60 s after their `now` and count as live for viewing while under 20 s
// old; a session dated more than 20 s ahead of the local clock is neither.
// Nothing is persisted.
//
// Thread contract: mu_ guards every member below it and is taken for the whole
// of each public operation (except the static parser), so any thread may call.
// The store calls HasOtherViewers with its own write mutex held: the lock
// order is the Storage mutex, then mu_. Stored sessions are shared between the
// maps and never modified after they are stored.

#ifndef SYNCER_CORE_STORE_PRESENCE_H_
#define SYNCER_CORE_STORE_PRESENCE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "syncer/core/base/mutex.h"

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace proto::http {
enum Device_Type : int;
}  // namespace proto::http

namespace syncer {

class Changes;
class Clock;
class Session;
class UserPresence;

// Adds the 11-character ids of a folder union (ids at offsets 0, 12, 24, ...,
// one separator character between them) to `ids`; a trailing piece too short
// for an id is ignored.
void AddFolderUnionIds(const std::string& folder_union,
                       std::set<std::string>* ids);

// The objects a session views: its folder union's ids and its thread id.
std::set<std::string> SessionViewingObjectIds(const Session& session);

class Presence {
 public:
  // Filled by GetUserInfo, which only sets and appends.
  struct Info {
    bool online = false;
    proto::http::Device_Type device;  // UNKNOWN unless set
    int64_t last_online = 0;          // seconds
    std::vector<std::string> editing_doc_ids;
    std::vector<std::string> active_doc_ids;

    Info();
  };

  // `clock` dates sessions (Clock::Wall() when null); `monotonic` spaces the
  // purges (Clock::Monotonic() when null). Neither is owned; both must
  // outlive this.
  explicit Presence(const std::string& user_id, const Clock* clock = nullptr,
                    const Clock* monotonic = nullptr);
  ~Presence();

  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  // Merges pushed sessions and user presences, reporting every one of them
  // (and every one they replace) to `changes` (may be null), then purges
  // expired sessions at most once per 5 s of the monotonic clock.
  void Update(const google::protobuf::RepeatedPtrField<Session>& sessions,
              const google::protobuf::RepeatedPtrField<UserPresence>& presences,
              Changes* changes);
  // Reports every stored session and forgets all sessions and viewers; user
  // presences stay.
  void ClearSessions(Changes* changes);

  // Another user views the object, or at least two live sessions of the
  // signed-in user are on it.
  bool HasOtherViewers(const std::string& object_id);
  // user id -> the time that user's messaging text gives for the object.
  void GetMessagingUsers(const std::string& object_id,
                         std::map<std::string, int64_t>* out);
  bool UserIsOnline(const std::string& user_id);
  void GetUserInfo(const std::string& user_id, Info* info);
  void GetUsersViewing(const std::string& object_id, std::set<std::string>* out);

  // "id-time,id-time,...": each entry split at its first hyphen, the time
  // read as a leading decimal number (0 when none). Later entries win.
  static void ParseMessagingPresence(const std::string& text,
                                     std::map<std::string, int64_t>* out);

 private:
  using SessionPtr = std::shared_ptr<const Session>;
  using Key = std::pair<std::string, std::string>;

  int64_t NowSeconds() const;
  // Live for viewing: has `now`, active or active2, under 20 s old, at most
  // 20 s ahead.
  bool IsLive(const Session& session, int64_t now_seconds) const;
  // Has `now`, active, under 20 s old, at most 20 s ahead.
  bool IsActiveLive(const Session& session, int64_t now_seconds) const;
  // No `now`, or at most 60 s old and at most 20 s ahead.
  bool IsKept(const Session& session, int64_t now_seconds) const;
  void PurgeExpiredSessions(Changes* changes);  // requires mu_

  const Clock* const clock_;
  const Clock* const monotonic_;
  Mutex mu_;
  const std::string user_id_;
  std::map<std::string, std::shared_ptr<const UserPresence>>
      user_presences_;                  // guarded by mu_
  std::map<Key, SessionPtr> sessions_;  // (user, session id); guarded by mu_
  std::map<Key, SessionPtr> viewers_;   // (object, user); guarded by mu_
  // Monotonic time of the last purge; none before the first.
  std::optional<int64_t> last_purge_usec_;  // guarded by mu_
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_PRESENCE_H_

/*
 * Update takes in sessions and user presences and keeps them in maps under mu_: sessions_ by user
 * and session, viewers_ by object and user, and user_presences_ by user. A viewer entry shares the
 * session copy held in sessions_. The queries test age again on reading, because expired entries
 * are dropped only by the throttled purge at the end of Update. Changed or removed entries are
 * reported to `changes` when one is given.
 */
#include "syncer/core/store/presence.h"

#include <algorithm>
#include <cstdlib>

#include "http_common.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/store/changes.h"

namespace syncer {
namespace {

constexpr size_t kObjectIdLength = 11;
// Ids stand one character apart, so they start at offsets 0, 12, 24 and so on.
constexpr size_t kFolderUnionStride = kObjectIdLength + 1;

constexpr int64_t kLiveSeconds = 20;        // live: younger than this
constexpr int64_t kKeptSeconds = 61;        // kept: younger than this
// Sessions are dated by other machines' clocks. One dated further ahead of
// ours than this is neither live nor kept: believed, it would stay live for
// as long as its date lies ahead.
constexpr int64_t kMaxFutureSeconds = 20;
constexpr int64_t kReachableSeconds = 300;  // online by reachability
constexpr int64_t kPurgeIntervalMicros = 5 * 1000000;

// A higher rank wins when several sessions of a user are online.
int DeviceRank(proto::http::Device_Type device) {
  // Devices not listed share rank 0 with UNKNOWN, so they cannot replace the device that Info
  // starts with.
  switch (device) {
    case proto::http::Device_Type_MAC:
    case proto::http::Device_Type_WINDOWS:
      return 4;
    case proto::http::Device_Type_WEB:
      return 3;
    case proto::http::Device_Type_IPAD:
    case proto::http::Device_Type_ANDROID_TABLET:
      return 2;
    case proto::http::Device_Type_IPHONE:
    case proto::http::Device_Type_ANDROID_PHONE:
      return 1;
    default:
      return 0;
  }
}

// Seconds since the session's `now` (milliseconds).
int64_t Age(const Session& session, int64_t now_seconds) {
  // Session dates are in milliseconds: a `now` of 95000 seen at second 100 gives an age of 5. A
  // date ahead of the local clock gives a negative age.
  return now_seconds - session.now() / 1000;
}

// The session has `now`, younger than `max_age` seconds and not too far
// ahead of the local clock.
bool IsRecent(const Session& session, int64_t now_seconds, int64_t max_age) {
  if (!session.has_now()) return false;
  const int64_t age = Age(session, now_seconds);
  // With a max_age of 20, ages from -20 to 19 pass, while -21 and 20 do not.
  return age >= -kMaxFutureSeconds && age < max_age;
}

}  // namespace

void AddFolderUnionIds(const std::string& folder_union,
                       std::set<std::string>* ids) {
  // The bound admits whole ids only. A text of 23 characters gives the ids at 0 and 12; offset 24
  // ends the loop, and a shorter remainder would be ignored.
  for (size_t offset = 0; offset + kObjectIdLength <= folder_union.size();
       offset += kFolderUnionStride) {
    ids->insert(folder_union.substr(offset, kObjectIdLength));
  }
}

std::set<std::string> SessionViewingObjectIds(const Session& session) {
  std::set<std::string> ids;
  // The set merges an id that appears both in the folder union and as the thread.
  if (session.has_folder_union()) AddFolderUnionIds(session.folder_union(), &ids);
  if (session.has_thread_id()) ids.insert(session.thread_id());
  return ids;
}

Presence::Info::Info() : device(proto::http::Device_Type_UNKNOWN) {}

Presence::Presence(const std::string& user_id, const Clock* clock,
                   const Clock* monotonic)
    : clock_(clock != nullptr ? clock : Clock::Wall()),
      monotonic_(monotonic != nullptr ? monotonic : Clock::Monotonic()),
      user_id_(user_id) {}

Presence::~Presence() = default;

int64_t Presence::NowSeconds() const { return clock_->NowMicros() / 1000000; }

// Either activity flag is enough here; IsActiveLive insists on the first one.
bool Presence::IsLive(const Session& session, int64_t now_seconds) const {
  return (session.active() || session.active2()) &&
         IsRecent(session, now_seconds, kLiveSeconds);
}

bool Presence::IsActiveLive(const Session& session, int64_t now_seconds) const {
  return session.active() && IsRecent(session, now_seconds, kLiveSeconds);
}

bool Presence::IsKept(const Session& session, int64_t now_seconds) const {
  // A session without a date cannot expire by age, so it is kept until it is replaced or cleared.
  // It does not count as live, though, since IsRecent needs the date.
  return !session.has_now() || IsRecent(session, now_seconds, kKeptSeconds);
}

void Presence::Update(
    const google::protobuf::RepeatedPtrField<Session>& sessions,
    const google::protobuf::RepeatedPtrField<UserPresence>& presences,
    Changes* changes) {
  MutexLock lock(&mu_);
  // One reading of the clock serves the whole batch, so its sessions are judged by the same
  // moment.
  const int64_t now_seconds = NowSeconds();
  for (const Session& session : sessions) {
    // Reported before the age check, so a session too old to store still reaches `changes`.
    if (changes != nullptr) changes->AddSession(session);
    if (!IsKept(session, now_seconds)) continue;

    const Key key(session.user_id(), session.session_id());
    SessionPtr copy = std::make_shared<const Session>(session);
    const std::set<std::string> viewing = SessionViewingObjectIds(session);

    auto stored = sessions_.find(key);
    if (stored == sessions_.end()) {
      sessions_.emplace(key, copy);
    } else {
      // Objects that the former version of this session viewed and the new one does not lose their
      // viewer entry for this user.
      for (const std::string& object : SessionViewingObjectIds(*stored->second)) {
        if (viewing.count(object) == 0) {
          viewers_.erase(Key(object, session.user_id()));
        }
      }
      // The replaced version is reported too, and this has to come before the next line drops it.
      if (changes != nullptr) changes->AddSession(*stored->second);
      stored->second = copy;
    }

    if (IsLive(session, now_seconds)) {
      for (const std::string& object : viewing) {
        auto [viewer, inserted] =
            viewers_.try_emplace(Key(object, session.user_id()), copy);
        // There is one entry per object and user, so several windows of a user compete for it. The
        // later `now` wins, and on a tie the entry already there stays.
        if (!inserted && copy->now() > viewer->second->now()) {
          viewer->second = copy;
        }
      }
    }
  }

  for (const UserPresence& presence : presences) {
    if (changes != nullptr) changes->AddUserPresence(presence);
    auto stored = user_presences_.find(presence.user_id());
    if (stored != user_presences_.end()) {
      // As with sessions, both the new and the replaced presence are reported.
      if (changes != nullptr) changes->AddUserPresence(*stored->second);
      stored->second = std::make_shared<const UserPresence>(presence);
    } else {
      user_presences_.emplace(presence.user_id(),
                              std::make_shared<const UserPresence>(presence));
    }
  }

  // Runs with mu_ still held, which the purge relies on since it takes no lock itself.
  PurgeExpiredSessions(changes);
}

void Presence::PurgeExpiredSessions(Changes* changes) {
  // The throttle measures on the monotonic clock, so that setting the wall
  // clock back cannot hold purging off.
  const int64_t monotonic_micros = monotonic_->NowMicros();
  // The first call has no earlier time and goes on. After a purge at 7000000, a call at 11999999
  // returns here and one at 12000000 purges.
  if (last_purge_usec_.has_value() &&
      monotonic_micros - *last_purge_usec_ < kPurgeIntervalMicros) {
    return;
  }
  last_purge_usec_ = monotonic_micros;
  const int64_t now_seconds = NowSeconds();

  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const Session& session = *it->second;
    if (session.has_now() && !IsKept(session, now_seconds)) {
      // Reported before the erase, which may free the session that the reference points to.
      if (changes != nullptr) changes->AddSession(session);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = viewers_.begin(); it != viewers_.end();) {
    const Session& session = *it->second;
    // Viewer entries last as long as the session is live, 20 seconds, while the session itself is
    // kept for 61; the entry therefore tends to go first.
    if (!session.has_now() || !IsLive(session, now_seconds)) {
      it = viewers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Presence::ClearSessions(Changes* changes) {
  MutexLock lock(&mu_);
  if (changes != nullptr) {
    // Everything about to be dropped is reported while the map still holds it.
    for (const auto& entry : sessions_) changes->AddSession(*entry.second);
  }
  sessions_.clear();
  viewers_.clear();
}

bool Presence::HasOtherViewers(const std::string& object_id) {
  MutexLock lock(&mu_);
  const int64_t now_seconds = NowSeconds();
  // The empty user id sorts before all others, so the walk starts at the first viewer of the
  // object and ends at the next object.
  for (auto it = viewers_.lower_bound(Key(object_id, ""));
       it != viewers_.end() && it->first.first == object_id; ++it) {
    if (it->first.second != user_id_ && IsLive(*it->second, now_seconds)) {
      return true;
    }
  }
  // viewers_ holds at most one entry per user, so it cannot show that the account's own user has
  // the object open twice. The sessions are counted instead: one live session on this thread gives
  // false, two give true.
  int own_windows = 0;
  for (auto it = sessions_.lower_bound(Key(user_id_, ""));
       it != sessions_.end() && it->first.first == user_id_; ++it) {
    const Session& session = *it->second;
    if (IsLive(session, now_seconds) && session.thread_id() == object_id) {
      if (++own_windows >= 2) return true;
    }
  }
  return false;
}

void Presence::GetUsersViewing(const std::string& object_id,
                               std::set<std::string>* out) {
  MutexLock lock(&mu_);
  const int64_t now_seconds = NowSeconds();
  for (auto it = viewers_.lower_bound(Key(object_id, ""));
       it != viewers_.end() && it->first.first == object_id; ++it) {
    // The entry may have aged since the last purge, so it is tested again.
    if (IsLive(*it->second, now_seconds)) out->insert(it->first.second);
  }
}

void Presence::GetMessagingUsers(const std::string& object_id,
                                 std::map<std::string, int64_t>* out) {
  MutexLock lock(&mu_);
  const int64_t now_seconds = NowSeconds();
  for (const auto& [key, session] : sessions_) {
    if (!IsActiveLive(*session, now_seconds)) continue;
    const std::string& text = session->messaging();
    // A cheap substring test spares the parse for most texts. It may let through an id that is
    // merely part of another entry, so the exact lookup below decides.
    if (!object_id.empty() && text.find(object_id) == std::string::npos) {
      continue;
    }
    std::map<std::string, int64_t> entries;
    ParseMessagingPresence(text, &entries);
    auto entry = entries.find(object_id);
    // When several sessions of a user match, the one latest in key order sets the value.
    if (entry != entries.end()) (*out)[session->user_id()] = entry->second;
  }
}

void Presence::ParseMessagingPresence(const std::string& text,
                                      std::map<std::string, int64_t>* out) {
  // The text "a-5,b" gives a = 5 and b = 0: the first hyphen splits an entry, and one without a
  // hyphen gets 0. An empty text gives one entry with an empty key, and for a repeated key the
  // last value stays.
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string entry = text.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t hyphen = entry.find('-');
    if (hyphen == std::string::npos) {
      (*out)[entry] = 0;
    } else {
      // strtoll, unlike atoll, is defined for out-of-range numbers.
      (*out)[entry.substr(0, hyphen)] =
          std::strtoll(entry.c_str() + hyphen + 1, nullptr, 10);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

bool Presence::UserIsOnline(const std::string& user_id) {
  MutexLock lock(&mu_);
  // The account's own user counts as online whatever the sessions say.
  if (user_id == user_id_) return true;
  const int64_t now_seconds = NowSeconds();
  for (auto it = sessions_.lower_bound(Key(user_id, ""));
       it != sessions_.end() && it->first.first == user_id; ++it) {
    if (IsActiveLive(*it->second, now_seconds)) return true;
  }
  // Without a live session, a reachability date in milliseconds still counts for 300 seconds: an
  // age of 299 is online, 300 is not.
  auto presence = user_presences_.find(user_id);
  return presence != user_presences_.end() &&
         presence->second->has_last_reachable() &&
         now_seconds - presence->second->last_reachable() / 1000 <
             kReachableSeconds;
}

void Presence::GetUserInfo(const std::string& user_id, Info* info) {
  MutexLock lock(&mu_);
  const int64_t now_seconds = NowSeconds();
  for (auto it = sessions_.lower_bound(Key(user_id, ""));
       it != sessions_.end() && it->first.first == user_id; ++it) {
    const Session& session = *it->second;
    // Stricter than IsLive: both activity flags must be set. The results are added to `info`,
    // which is not reset first.
    if (!session.active() || !session.active2() ||
        !IsRecent(session, now_seconds, kLiveSeconds)) {
      continue;
    }
    info->online = true;
    // Only a strictly higher rank replaces the device, so a WEB session gives way to a MAC one,
    // while a WINDOWS session seen after a MAC one does not.
    if (DeviceRank(session.device()) > DeviceRank(info->device)) {
      info->device = session.device();
    }
    if ((session.mode() == Session::THREAD_MODE ||
         session.mode() == Session::DOCUMENT_MODE) &&
        session.has_document_id()) {
      (session.editing() ? info->editing_doc_ids : info->active_doc_ids)
          .push_back(session.document_id());
    }
  }
  auto stored = user_presences_.find(user_id);
  if (stored == user_presences_.end()) return;
  const UserPresence& presence = *stored->second;
  if (presence.has_last_reachable() &&
      now_seconds - presence.last_reachable() / 1000 < kReachableSeconds) {
    info->online = true;
  }
  // The last time online is filled in only for a user who is offline by both tests above. The
  // later of the two dates counts: 5000 and 9500 milliseconds give second 9.
  if (!info->online &&
      (presence.has_last_active() || presence.has_last_reachable())) {
    info->last_online =
        std::max(presence.last_active(), presence.last_reachable()) / 1000;
  }
}

}  // namespace syncer

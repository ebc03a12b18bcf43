// What the edit handlers share: builders of the new records they write
// (folder links, thread, folder and workgroup members, invitations), lookups
// of current members and folder contents, and the position of an object newly
// placed in a folder.
//
// Builders return the record by value, ready for the store's Write; they read
// nothing and write nothing. Each new record has a fresh temporary id of its
// type and `dirty` = [1]. Lookups only read.
//
// Stored folder data may be corrupt or hostile: the folder walks remember the
// folders they have entered and never enter one twice, so a cycle of parents
// or of collections ends the walk instead of looping.
//
// Thread contract: stateless; any handler thread. The store carries its own
// locks.

#ifndef SYNCER_APP_HANDLERS_EDIT_BUILDERS_H_
#define SYNCER_APP_HANDLERS_EDIT_BUILDERS_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "access.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/store/object.h"
#include "users_common.pb.h"

namespace syncer {

class Database;

// --- Builders ---------------------------------------------------------------

// Whether a folder link may name `object_id`: a thread, folder or contact id.
// Handlers check it before anything else; CreateFolderObject requires it.
bool CanLinkInFolder(const std::string& object_id);

// A link of `object_id` into `folder_id`; `position` is left to the caller.
// Only a thread link carries `level`.
FolderObject CreateFolderObject(const std::string& folder_id,
                                const std::string& object_id,
                                proto::access::ThreadAccess::Level level);

// A RECIPIENT who has seen nothing (seen_message_sequence -1), added at
// `now_usec`.
ThreadMember AddThreadMember(const std::string& thread_id,
                             const std::string& user_id,
                             proto::access::ThreadAccess::Level level,
                             int64_t now_usec);

// An invitation of an address-book contact. Its contact info is the first
// phone number when there is one, else the first email.
InvitedThreadMember InviteThreadMember(
    const std::string& thread_id, const proto::users::AddressBookContact& contact,
    proto::access::ThreadAccess::Level level);

FolderMember AddFolderMember(const std::string& folder_id,
                             const std::string& user_id, int64_t now_usec);

InvitedFolderMember InviteFolderMember(
    const std::string& folder_id,
    const proto::users::AddressBookContact& contact);

// Turns `folder` into a shared folder standing alone: type SHARED and no
// parent, both marked dirty. Returns the membership of `user_id` that a
// shared folder needs, for the caller to add after the folder.
FolderMember ShareFolder(Folder* folder, const std::string& user_id,
                         int64_t now_usec);

WorkgroupMember AddWorkgroupMember(const std::string& workgroup_id,
                                   const std::string& user_id);

// The contact fields every kind of invitation carries: email, phone, name,
// the notification switch, and as contact info a phone number before an
// email.
template <typename Invitation>
void FillInvitationContact(const proto::users::AddressBookContact& contact,
                           Invitation* invitation) {
  if (contact.emails_size() > 0) {
    invitation->set_email(contact.emails(0));
    invitation->set_contact_info(contact.emails(0));
  }
  if (contact.phone_numbers_size() > 0) {
    invitation->set_phone(contact.phone_numbers(0));
    invitation->set_contact_info(contact.phone_numbers(0));
  }
  if (contact.has_name()) invitation->set_name(contact.name());
  if (contact.suppress_invite_notification()) {
    invitation->set_suppress_notification(true);
  }
}

// --- Reads ------------------------------------------------------------------

// The outcome of a lookup: a failed list read is no absence.
enum class Lookup { kFound, kAbsent, kFailed };

// The current members of one thread, folder or workgroup by user id, read
// once: a request that looks many users up reads the list and each member
// once, not once per lookup. A user listed twice is found as the first
// listed member, as by the single lookups below.
template <typename Member>
class MembersByUser {
 public:
  // Reads the members listed in `list` ("ThreadMember/" + thread id, ...);
  // a member that cannot be read is left out. False when the list could not
  // be read.
  bool Load(Database* database, proto::id::Type type, const std::string& list);

  // The user's member, or null when the user is no current member.
  const Member* Find(const std::string& user_id) const;

 private:
  std::map<std::string, Member> by_user_;
};

bool LoadThreadMembers(Database* database, const std::string& thread_id,
                       MembersByUser<ThreadMember>* members);
bool LoadFolderMembersByUser(Database* database, const std::string& folder_id,
                             MembersByUser<FolderMember>* members);
bool LoadWorkgroupMembers(Database* database, const std::string& workgroup_id,
                          MembersByUser<WorkgroupMember>* members);

// The user's current membership (not deleted, not disabled, level not
// negative). Anything but kFound leaves `out` cleared.
Lookup GetThreadMember(Database* database, const std::string& thread_id,
                       const std::string& user_id, ThreadMember* out);
Lookup GetFolderMember(Database* database, const std::string& folder_id,
                       const std::string& user_id, FolderMember* out);
Lookup GetWorkgroupMember(Database* database, const std::string& workgroup_id,
                          const std::string& user_id, WorkgroupMember* out);

// Searches `folder_id` depth first, greatest position first, for a link of
// `object_id`, descending into collections (not into ordinary folders). On
// kFound `link` holds the link and `listed` the ids listed in the folder
// where it lies; otherwise `listed` is untouched.
Lookup FindObjectInFolder(Database* database, const std::string& object_id,
                          const std::string& folder_id, FolderObject* link,
                          std::vector<std::string>* listed);

// Adds the user ids of the folder's current members and of those it
// inherits, up to the first ancestor that resets inheritance or has no
// parent. False when a member list could not be read.
bool LoadFolderMembers(Database* database, const std::string& folder_id,
                       std::set<std::string>* user_ids);

// Appends the workgroup the folder's tree belongs to, if any. False when the
// tree's root folder, or its workgroup, cannot be read.
bool LoadFolderWorkgroups(Database* database, const Folder& folder,
                          std::vector<Workgroup>* workgroups);

// --- Positions --------------------------------------------------------------

// A position for an object newly placed in a folder whose list (greatest
// position first) is `listed`: below every listed position when `append`,
// above all of them otherwise. Only the extreme neighbour is read; when it
// cannot be, the answer is the starting key.
std::string GenerateFolderObjectPosition(Database* database,
                                         const std::vector<std::string>& listed,
                                         bool append);

// The same for the folder `folder_id`, whose list it loads. False when the
// list could not be read.
bool GenerateFolderObjectPosition(Database* database,
                                  const std::string& folder_id, bool append,
                                  std::string* position);

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_EDIT_BUILDERS_H_

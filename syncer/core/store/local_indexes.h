// The per-account indexes that live only in memory.
//
// They answer what the persisted lists (syncer::Index) do not hold: id lists
// computed on the client (the address book merged from device contacts and
// service imports, the company's contacts, the unread notifications), the
// unseen-notification and unread-chat counts behind the badge, and a few
// id-to-id lookups. Nothing here is written to the database: the store's type
// hooks fill everything from the stored objects when the account opens and
// keep it current after each committed write. The search index is a member.
//
// Named lists are shared and immutable: a list is replaced whole, never edited,
// so a reader may copy one after letting go of the mutex.
//
// Thread contract: any thread. mu_ guards every member except the search
// index, which has its own mutex; operations take mu_ for their whole run
// unless noted. The lock order is mu_, then the search index's (the address
// book is pushed into the search index under mu_). Storage reads take no lock,
// so mu_ may be held across them. RebuildSiteContacts scans the store without
// mu_ and takes it only for each membership test and the final saves.

#ifndef SYNCER_CORE_STORE_LOCAL_INDEXES_H_
#define SYNCER_CORE_STORE_LOCAL_INDEXES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "syncer/core/base/mutex.h"

namespace proto::rollouts {
class RolloutState;
}  // namespace proto::rollouts

namespace proto::users {
class AddressBookContact;
}  // namespace proto::users

namespace syncer {

class Autocomplete;
class Changes;
class CompanyMember;
class Payload;
class ServiceImport;
class Signal;
class Storage;
class Thread;
class ThreadMember;
class WorkgroupMember;

class LocalIndexes {
 public:
  using IdList = std::vector<std::string>;
  using SharedIdList = std::shared_ptr<const IdList>;
  using SharedContact = std::shared_ptr<const proto::users::AddressBookContact>;
  using SharedServiceImport = std::shared_ptr<const ServiceImport>;

  static constexpr char kSignalUnread[] = "Signal/unread";
  static constexpr char kAddressBookAffinity[] = "AddressBookContact/affinity";
  static constexpr char kAddressBookSite[] = "AddressBookContact/site";
  static constexpr char kContactSite[] = "Contact/site";
  static constexpr char kContactSharing[] = "Contact/sharing";

  LocalIndexes(const std::string& user_id,
               const proto::rollouts::RolloutState& rollouts);
  ~LocalIndexes();

  LocalIndexes(const LocalIndexes&) = delete;
  LocalIndexes& operator=(const LocalIndexes&) = delete;

  const std::string& user_id() const { return user_id_; }
  Autocomplete* autocomplete() const { return autocomplete_.get(); }

  // --- Named lists -----------------------------------------------------------

  // Replaces `out` with the list; false (out untouched) when none is held.
  bool LoadIndex(const std::string& name, IdList* out) const;
  // Only "Signal/unread": each id still unread with its 8-byte descending
  // display-time key. False, out untouched, for any other name.
  bool LoadIndexWithSortValues(
      const std::string& name,
      std::vector<std::pair<std::string, std::string>>* out) const;
  // Stores the list unless the same ids are held in the same order; a change
  // is reported to `changes` when given.
  void SaveIndex(const std::string& name, SharedIdList list, Changes* changes);

  // --- Address book ----------------------------------------------------------

  // The merged contact kept under an e-mail address or phone number.
  bool GetAddressBookContact(const std::string& key,
                             proto::users::AddressBookContact* out) const;
  // Each replaces its inputs and rebuilds the address book. `storage` is read
  // for the own user's company domains.
  void SaveDeviceContacts(const std::vector<SharedContact>& contacts,
                          Storage* storage, Changes* changes);
  void SaveServiceImports(const std::vector<SharedServiceImport>& imports,
                          Storage* storage, Changes* changes);
  void UpdateAddressBook(Storage* storage, Changes* changes);

  // --- Company contacts ------------------------------------------------------

  // Rebuilds "Contact/site" and "Contact/sharing" from the stored contacts.
  // A scan that fails keeps the lists held.
  void RebuildSiteContacts(Storage* storage, Changes* changes);

  // --- Unseen and unread notifications ---------------------------------------

  // A `seen_usec` of 0 or less keeps the stored seen time.
  void SaveUnseenSignals(const Payload& payload, int64_t seen_usec);
  // Unseen notifications, not counting those only left on the badge.
  int64_t SignalsNumUnseen() const;
  int64_t SeenSignalsUsec() const;
  int64_t MaxUnseenSignalsUsec() const;
  int64_t ReadSignalsUsec() const;

  void InitializeSignalUnreadIndex(const Payload& payload, int64_t read_usec);
  void UpdateSignalUnreadIndex(const Signal& signal, int64_t read_usec,
                               Changes* changes);
  void ClearSignalUnreadIndex(int64_t read_usec, Changes* changes);

  // --- Unread chats ----------------------------------------------------------

  // `member` is the own user's member record of the thread, or an empty one.
  static bool ThreadIsUnread(const Thread& thread, const ThreadMember& member);
  // Whether ThreadIsUnread reads the member record: a thread without a
  // visible message sequence is unread by its own count alone.
  static bool UnreadReadsMember(const Thread& thread);
  static bool ThreadShouldSkipInbox(const Thread& thread);
  void UpdateUnreadMessageThreads(const Thread& thread,
                                  const ThreadMember& member);
  int64_t MessageThreadsNumUnread() const;
  int64_t TwoPersonMessageThreadsNumUnread() const;

  // --- Id lookups ------------------------------------------------------------

  bool GetTempIdForId(const std::string& id, std::string* temp_id) const;
  void SaveTempId(const std::string& temp_id, const std::string& id);

  bool GetThreadIdForDocumentId(const std::string& document_id,
                                std::string* thread_id) const;
  void SetThreadIdForDocumentId(const std::string& document_id,
                                const std::string& thread_id);

  bool GetWorkgroupMemberIdForUserId(const std::string& user_id,
                                     std::string* member_id) const;
  void UpdateWorkgroupMemberIdForUserId(const WorkgroupMember& member);

  bool IsUserIdInCompany(const std::string& user_id,
                         const std::string& company_id) const;
  void UpdateCompanyMembership(const CompanyMember& member);

 private:
  using MergedContact = proto::users::AddressBookContact;

  // The helpers below expect mu_ held.
  void SaveIndexLocked(const std::string& name, SharedIdList list,
                       Changes* changes);
  void UpdateAddressBookLocked(Storage* storage, Changes* changes);
  void AddContactLocked(const proto::users::AddressBookContact& contact,
                        const std::set<std::string>& known_emails);
  // "@" + each domain of the own user's company; empty without one.
  std::vector<std::string> CompanyDomains(Storage* storage) const;
  void ForgetUnseenLocked(const std::string& id);
  void RebuildSignalUnreadListLocked();

  const std::string user_id_;
  mutable Mutex mu_;
  const std::unique_ptr<Autocomplete> autocomplete_;

  std::map<std::string, SharedIdList> lists_;

  // Address book: merged contacts by e-mail address and phone number; a
  // merged contact is listed under each of its keys.
  std::map<std::string, MergedContact*> address_book_;
  std::vector<std::unique_ptr<MergedContact>> merged_contacts_;
  std::vector<SharedContact> device_contacts_;
  std::vector<SharedServiceImport> service_imports_;

  // Real id -> the temporary id it replaced.
  std::map<std::string, std::string> temp_ids_;

  int64_t seen_signals_usec_ = 0;
  int64_t max_unseen_signals_usec_ = 0;
  // Unseen signals whose badge the user has already seen; always a subset
  // of unseen_signals_.
  std::set<std::string> badge_seen_signals_;
  // Signal id -> unseen_usec.
  std::map<std::string, int64_t> unseen_signals_;
  // Signal id -> display_usec.
  std::map<std::string, int64_t> unread_signals_;
  int64_t read_signals_usec_ = 0;

  std::set<std::string> unread_threads_;
  std::set<std::string> unread_two_person_threads_;

  std::map<std::string, std::string> thread_id_by_document_id_;
  std::map<std::string, std::string> workgroup_member_id_by_user_id_;
  std::set<std::pair<std::string, std::string>> company_memberships_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_LOCAL_INDEXES_H_

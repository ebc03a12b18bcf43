#include "syncer/core/store/local_indexes.h"

#include <google/protobuf/repeated_ptr_field.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/storage.h"
#include "users_common.pb.h"

namespace syncer {
namespace {

using proto::users::AddressBookContact;

// Affinities come from the server; a NaN sorts last instead of breaking the
// sort's ordering.
double SortableAffinity(double affinity) {
  return std::isnan(affinity) ? -std::numeric_limits<double>::infinity()
                              : affinity;
}

bool Contains(const google::protobuf::RepeatedPtrField<std::string>& values,
              const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Whether any e-mail address of the contact contains one of the domains.
bool HasEmailInDomains(const AddressBookContact& contact,
                       const std::vector<std::string>& domains) {
  for (const std::string& email : contact.emails()) {
    for (const std::string& domain : domains) {
      if (email.find(domain) != std::string::npos) return true;
    }
  }
  return false;
}

// Highest affinity first; equal ones keep their order.
LocalIndexes::SharedIdList SortedByAffinity(
    std::vector<std::pair<double, std::string>> entries) {
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const auto& a, const auto& b) { return a.first > b.first; });
  auto ids = std::make_shared<LocalIndexes::IdList>();
  ids->reserve(entries.size());
  for (auto& entry : entries) ids->push_back(std::move(entry.second));
  return ids;
}

bool IsRemovedMember(bool deleted, int level) { return deleted || level < 0; }

bool Lookup(const std::map<std::string, std::string>& map,
            const std::string& key, std::string* out) {
  auto it = map.find(key);
  if (it == map.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace

LocalIndexes::LocalIndexes(const std::string& user_id,
                           const proto::rollouts::RolloutState& rollouts)
    : user_id_(user_id),
      autocomplete_(std::make_unique<Autocomplete>(rollouts, user_id)) {}

LocalIndexes::~LocalIndexes() = default;

// --- Named lists -------------------------------------------------------------

bool LocalIndexes::LoadIndex(const std::string& name, IdList* out) const {
  SharedIdList list;
  {
    MutexLock lock(&mu_);
    auto it = lists_.find(name);
    if (it == lists_.end()) return false;
    list = it->second;
  }
  // Lists are never edited in place, so the copy needs no lock.
  *out = *list;
  return true;
}

bool LocalIndexes::LoadIndexWithSortValues(
    const std::string& name,
    std::vector<std::pair<std::string, std::string>>* out) const {
  if (name != kSignalUnread) return false;
  MutexLock lock(&mu_);
  auto it = lists_.find(name);
  if (it == lists_.end()) return false;
  out->clear();
  for (const std::string& id : *it->second) {
    auto unread = unread_signals_.find(id);
    if (unread == unread_signals_.end()) continue;
    out->emplace_back(id, Index::LexicographicInteger(unread->second, true));
  }
  return true;
}

void LocalIndexes::SaveIndex(const std::string& name, SharedIdList list,
                             Changes* changes) {
  MutexLock lock(&mu_);
  SaveIndexLocked(name, std::move(list), changes);
}

void LocalIndexes::SaveIndexLocked(const std::string& name, SharedIdList list,
                                   Changes* changes) {
  CHECK(list != nullptr);
  auto it = lists_.find(name);
  if (it != lists_.end() && (it->second == list || *it->second == *list)) {
    return;
  }
  if (changes != nullptr) changes->AddIndexId(name);
  lists_[name] = std::move(list);
}

// --- Address book ------------------------------------------------------------

bool LocalIndexes::GetAddressBookContact(const std::string& key,
                                         AddressBookContact* out) const {
  MutexLock lock(&mu_);
  auto it = address_book_.find(key);
  if (it == address_book_.end()) return false;
  *out = *it->second;
  return true;
}

void LocalIndexes::SaveDeviceContacts(
    const std::vector<SharedContact>& contacts, Storage* storage,
    Changes* changes) {
  MutexLock lock(&mu_);
  device_contacts_ = contacts;
  UpdateAddressBookLocked(storage, changes);
}

void LocalIndexes::SaveServiceImports(
    const std::vector<SharedServiceImport>& imports, Storage* storage,
    Changes* changes) {
  MutexLock lock(&mu_);
  service_imports_ = imports;
  UpdateAddressBookLocked(storage, changes);
}

void LocalIndexes::UpdateAddressBook(Storage* storage, Changes* changes) {
  MutexLock lock(&mu_);
  UpdateAddressBookLocked(storage, changes);
}

void LocalIndexes::UpdateAddressBookLocked(Storage* storage, Changes* changes) {
  // Addresses the user already has as contacts in the service stay out.
  std::set<std::string> known_emails;
  for (const SharedServiceImport& import : service_imports_) {
    known_emails.insert(import->existing_contact_emails().begin(),
                        import->existing_contact_emails().end());
  }

  address_book_.clear();
  merged_contacts_.clear();
  for (const SharedServiceImport& import : service_imports_) {
    for (const AddressBookContact& contact : import->contacts()) {
      AddContactLocked(contact, known_emails);
    }
  }
  for (const SharedContact& contact : device_contacts_) {
    AddContactLocked(*contact, known_emails);
  }

  std::stable_sort(merged_contacts_.begin(), merged_contacts_.end(),
                   [](const auto& a, const auto& b) {
                     const double fa = SortableAffinity(a->affinity());
                     const double fb = SortableAffinity(b->affinity());
                     if (fa != fb) return fa > fb;
                     return a->name() < b->name();
                   });

  const std::vector<std::string> domains = CompanyDomains(storage);
  auto by_affinity = std::make_shared<IdList>();
  auto site = std::make_shared<IdList>();
  for (const std::unique_ptr<MergedContact>& contact : merged_contacts_) {
    if (contact->emails_size() > 0) {
      contact->set_id(contact->emails(0));
    } else if (contact->phone_numbers_size() > 0) {
      contact->set_id(contact->phone_numbers(0));
    } else {
      continue;
    }
    by_affinity->push_back(contact->id());
    if (domains.empty() || HasEmailInDomains(*contact, domains)) {
      site->push_back(contact->id());
    }
  }
  lists_[kAddressBookAffinity] = std::move(by_affinity);
  lists_[kAddressBookSite] = std::move(site);

  for (const auto& [key, contact] : address_book_)
    autocomplete_->Update(*contact);
  if (changes != nullptr) {
    changes->AddIndexId(kAddressBookAffinity);
    changes->AddIndexId(kAddressBookSite);
  }
}

void LocalIndexes::AddContactLocked(const AddressBookContact& contact,
                                    const std::set<std::string>& known_emails) {
  MergedContact* merged = nullptr;
  for (const std::string& email : contact.emails()) {
    if (known_emails.count(email) > 0) return;
    auto it = address_book_.find(email);
    if (it != address_book_.end()) merged = it->second;
  }
  if (merged == nullptr) {
    for (const std::string& phone : contact.phone_numbers()) {
      auto it = address_book_.find(phone);
      if (it != address_book_.end()) {
        merged = it->second;
        break;
      }
    }
  }

  if (merged != nullptr) {
    for (const std::string& email : contact.emails()) {
      if (!Contains(merged->emails(), email)) merged->add_emails(email);
    }
    for (const std::string& phone : contact.phone_numbers()) {
      if (!Contains(merged->phone_numbers(), phone)) {
        merged->add_phone_numbers(phone);
      }
    }
    if (merged->name().size() < contact.name().size()) {
      merged->set_name(contact.name());
    }
  } else {
    const bool reachable =
        contact.emails_size() > 0 || contact.phone_numbers_size() > 0;
    if (!reachable || contact.name().empty()) return;
    merged_contacts_.push_back(std::make_unique<MergedContact>(contact));
    merged = merged_contacts_.back().get();
  }

  for (const std::string& email : merged->emails())
    address_book_[email] = merged;
  for (const std::string& phone : merged->phone_numbers()) {
    address_book_[phone] = merged;
  }
}

std::vector<std::string> LocalIndexes::CompanyDomains(Storage* storage) const {
  User user;
  if (!storage->Read(user_id_, &user, false) || user.company_id().empty()) {
    return {};
  }
  Company company;
  if (!storage->Read(user.company_id(), &company, false)) return {};
  std::vector<std::string> domains;
  if (!company.domain().empty()) domains.push_back("@" + company.domain());
  for (const std::string& domain : company.additional_domains()) {
    domains.push_back("@" + domain);
  }
  return domains;
}

// --- Company contacts --------------------------------------------------------

void LocalIndexes::RebuildSiteContacts(Storage* storage, Changes* changes) {
  User user;
  if (!storage->Read(user_id_, &user, false) ||
      user.company_data().id().empty()) {
    return;
  }
  const std::string& company_id = user.company_data().id();

  std::vector<std::pair<double, std::string>> site;
  std::vector<std::pair<double, std::string>> sharing;
  const bool complete = storage->ReadType(
      proto::id::CONTACT, [&](const db::Slice&, const Object& object) {
        CHECK(object.GetDescriptor() == Contact::descriptor());
        const Contact& contact = static_cast<const Contact&>(object);
        if (contact.deleted() || contact.disabled() || contact.robot()) return;
        const double affinity = SortableAffinity(contact.affinity());
        const bool member = IsUserIdInCompany(contact.user_id(), company_id);
        if (member) site.emplace_back(affinity, contact.id());
        if (member || affinity > 0)
          sharing.emplace_back(affinity, contact.id());
      });
  if (!complete) {
    // A partial list would drop people from the company lists until the next
    // rebuild; the old lists are closer to the truth.
    LOG(ERROR) << "Site contacts not rebuilt: the contacts of user " << user_id_
               << " could not be read";
    return;
  }

  SharedIdList site_ids = SortedByAffinity(std::move(site));
  SharedIdList sharing_ids = SortedByAffinity(std::move(sharing));
  MutexLock lock(&mu_);
  SaveIndexLocked(kContactSite, std::move(site_ids), changes);
  SaveIndexLocked(kContactSharing, std::move(sharing_ids), changes);
}

bool LocalIndexes::IsUserIdInCompany(const std::string& user_id,
                                     const std::string& company_id) const {
  MutexLock lock(&mu_);
  return company_memberships_.count({user_id, company_id}) > 0;
}

void LocalIndexes::UpdateCompanyMembership(const CompanyMember& member) {
  std::pair<std::string, std::string> membership(member.user_id(),
                                                 member.company_id());
  MutexLock lock(&mu_);
  if (IsRemovedMember(member.deleted(), member.level())) {
    company_memberships_.erase(membership);
  } else {
    company_memberships_.insert(std::move(membership));
  }
}

// --- Unseen notifications ----------------------------------------------------

void LocalIndexes::SaveUnseenSignals(const Payload& payload,
                                     int64_t seen_usec) {
  MutexLock lock(&mu_);
  if (seen_usec > 0) {
    seen_signals_usec_ = seen_usec;
    for (auto it = unseen_signals_.begin(); it != unseen_signals_.end();) {
      if (it->second <= seen_usec) {
        badge_seen_signals_.erase(it->first);
        it = unseen_signals_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Signal& signal : payload.signals()) {
    max_unseen_signals_usec_ =
        std::max(max_unseen_signals_usec_, signal.unseen_usec());
    if (signal.deleted() || seen_signals_usec_ >= signal.unseen_usec()) {
      ForgetUnseenLocked(signal.id());
      continue;
    }
    unseen_signals_[signal.id()] = signal.unseen_usec();
    // The badge state follows the signal's latest version, so a signal that
    // asks for the badge again counts again.
    if (signal.badge_usec() != 0 && signal.badge_usec() <= seen_signals_usec_) {
      badge_seen_signals_.insert(signal.id());
    } else {
      badge_seen_signals_.erase(signal.id());
    }
  }
}

void LocalIndexes::ForgetUnseenLocked(const std::string& id) {
  unseen_signals_.erase(id);
  badge_seen_signals_.erase(id);
}

int64_t LocalIndexes::SignalsNumUnseen() const {
  MutexLock lock(&mu_);
  return static_cast<int64_t>(unseen_signals_.size()) -
         static_cast<int64_t>(badge_seen_signals_.size());
}

int64_t LocalIndexes::SeenSignalsUsec() const {
  MutexLock lock(&mu_);
  return seen_signals_usec_;
}

int64_t LocalIndexes::MaxUnseenSignalsUsec() const {
  MutexLock lock(&mu_);
  return max_unseen_signals_usec_;
}

int64_t LocalIndexes::ReadSignalsUsec() const {
  MutexLock lock(&mu_);
  return read_signals_usec_;
}

// --- Unread notifications ----------------------------------------------------

void LocalIndexes::InitializeSignalUnreadIndex(const Payload& payload,
                                               int64_t read_usec) {
  MutexLock lock(&mu_);
  read_signals_usec_ = read_usec;
  for (const Signal& signal : payload.signals()) {
    if (signal.deleted() || signal.unread_usec() <= read_usec) continue;
    unread_signals_.emplace(signal.id(), signal.display_usec());
  }
  RebuildSignalUnreadListLocked();
}

void LocalIndexes::UpdateSignalUnreadIndex(const Signal& signal,
                                           int64_t read_usec,
                                           Changes* changes) {
  MutexLock lock(&mu_);
  if (!signal.deleted() && signal.unread_usec() > read_usec) {
    // A signal already listed keeps its place.
    if (!unread_signals_.emplace(signal.id(), signal.display_usec()).second) {
      return;
    }
  } else if (unread_signals_.erase(signal.id()) == 0) {
    return;
  }
  RebuildSignalUnreadListLocked();
  if (changes != nullptr) changes->AddIndexId(kSignalUnread);
}

void LocalIndexes::ClearSignalUnreadIndex(int64_t read_usec, Changes* changes) {
  MutexLock lock(&mu_);
  read_signals_usec_ = read_usec;
  unread_signals_.clear();
  lists_[kSignalUnread] = std::make_shared<IdList>();
  if (changes != nullptr) changes->AddIndexId(kSignalUnread);
}

void LocalIndexes::RebuildSignalUnreadListLocked() {
  std::vector<std::pair<int64_t, std::string>> entries;
  entries.reserve(unread_signals_.size());
  for (const auto& [id, display_usec] : unread_signals_) {
    entries.emplace_back(display_usec, id);
  }
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const auto& a, const auto& b) { return a.first > b.first; });
  auto ids = std::make_shared<IdList>();
  ids->reserve(entries.size());
  for (auto& entry : entries) ids->push_back(std::move(entry.second));
  lists_[kSignalUnread] = std::move(ids);
}

// --- Unread chats ------------------------------------------------------------

bool LocalIndexes::UnreadReadsMember(const Thread& thread) {
  return thread.inbox_record().has_max_inbox_visible_message_sequence();
}

bool LocalIndexes::ThreadIsUnread(const Thread& thread,
                                  const ThreadMember& member) {
  if (!UnreadReadsMember(thread)) return thread.unread_count() != 0;
  int64_t seen = thread.seen_message_sequence();
  if (!member.id().empty())
    seen = std::max(seen, member.seen_message_sequence());
  return seen < thread.inbox_record().max_inbox_visible_message_sequence();
}

bool LocalIndexes::ThreadShouldSkipInbox(const Thread& thread) {
  if (!thread.has_inbox_position() || thread.deleted() || thread.is_guest()) {
    return true;
  }
  if (thread.has_notification_level() &&
      thread.notification_level() == proto::users::NotificationLevel::HIDDEN) {
    return true;
  }
  if (thread.has_notification_settings()) {
    return !thread.notification_settings().show_in_inbox();
  }
  return false;
}

void LocalIndexes::UpdateUnreadMessageThreads(const Thread& thread,
                                              const ThreadMember& member) {
  const proto::threads::ThreadEnum::Class thread_class = thread.thread_class();
  const bool two_person =
      thread_class == proto::threads::ThreadEnum::TWO_PERSON_CHAT;
  const bool chat =
      two_person || thread_class == proto::threads::ThreadEnum::GROUP_CHAT;
  const bool unread =
      chat && !ThreadShouldSkipInbox(thread) && ThreadIsUnread(thread, member);

  MutexLock lock(&mu_);
  if (unread) {
    unread_threads_.insert(thread.id());
  } else {
    unread_threads_.erase(thread.id());
  }
  if (unread && two_person) {
    unread_two_person_threads_.insert(thread.id());
  } else {
    unread_two_person_threads_.erase(thread.id());
  }
}

int64_t LocalIndexes::MessageThreadsNumUnread() const {
  MutexLock lock(&mu_);
  return static_cast<int64_t>(unread_threads_.size());
}

int64_t LocalIndexes::TwoPersonMessageThreadsNumUnread() const {
  MutexLock lock(&mu_);
  return static_cast<int64_t>(unread_two_person_threads_.size());
}

// --- Id lookups --------------------------------------------------------------

bool LocalIndexes::GetTempIdForId(const std::string& id,
                                  std::string* temp_id) const {
  MutexLock lock(&mu_);
  return Lookup(temp_ids_, id, temp_id);
}

void LocalIndexes::SaveTempId(const std::string& temp_id,
                              const std::string& id) {
  MutexLock lock(&mu_);
  temp_ids_[id] = temp_id;
}

bool LocalIndexes::GetThreadIdForDocumentId(const std::string& document_id,
                                            std::string* thread_id) const {
  MutexLock lock(&mu_);
  return Lookup(thread_id_by_document_id_, document_id, thread_id);
}

void LocalIndexes::SetThreadIdForDocumentId(const std::string& document_id,
                                            const std::string& thread_id) {
  MutexLock lock(&mu_);
  thread_id_by_document_id_[document_id] = thread_id;
}

bool LocalIndexes::GetWorkgroupMemberIdForUserId(const std::string& user_id,
                                                 std::string* member_id) const {
  MutexLock lock(&mu_);
  return Lookup(workgroup_member_id_by_user_id_, user_id, member_id);
}

void LocalIndexes::UpdateWorkgroupMemberIdForUserId(
    const WorkgroupMember& member) {
  MutexLock lock(&mu_);
  if (IsRemovedMember(member.deleted(), member.level())) {
    workgroup_member_id_by_user_id_.erase(member.user_id());
  } else {
    workgroup_member_id_by_user_id_[member.user_id()] = member.id();
  }
}

}  // namespace syncer

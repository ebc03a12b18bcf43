// Handlers of contacts and the address book: the device's contacts kept in
// the local indexes, lookups in the merged address book, removing a contact,
// and the server calls that add contacts, invite address-book contacts and
// import an address book from an outside service.

#include <memory>
#include <vector>

#include "api.pb.h"
#include "handlers.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/local_indexes.h"

namespace syncer {

// Each handler goes in as a template argument, so a misspelt or removed method stops the build
// here.
void ServeContactHandlers(HandlerTable* table) {
  table->Serve<&Handlers::SaveDeviceContacts>();
  table->Serve<&Handlers::AddressBookContactGet>();
  table->Serve<&Handlers::RemoveContact>();
  table->Serve<&Handlers::InviteAddressBookContacts>();
  table->Serve<&Handlers::ImportServiceAddressBook>();
  table->Serve<&Handlers::AddContacts>();
}

// The request holds the whole list, not additions to it. Saving three contacts and then an empty
// list leaves the address book empty, so a caller must send every contact it wants kept.
bool Handlers::SaveDeviceContacts(
    const proto::handlers::SaveDeviceContacts::Request& request,
    proto::handlers::SaveDeviceContacts::Response* /*response*/,
    Changes* changes) {
  std::vector<LocalIndexes::SharedContact> contacts;
  contacts.reserve(request.contacts_size());
  for (const proto::users::AddressBookContact& contact : request.contacts()) {
    // The contact is copied out of the request into a shared const object, so the indexes can hold
    // it after the request is gone.
    contacts.push_back(
        std::make_shared<const proto::users::AddressBookContact>(contact));
  }
  LOG(INFO) << "Saving " << contacts.size() << " device contacts";
  database_->local_indexes()->SaveDeviceContacts(
      contacts, database_->storage(), changes);
  return true;
}

// Ids with no contact are skipped and the result stays true, so positions in the answer need not
// match those in the request: asking for Bob, an unknown id and Ann gives Bob and Ann.
bool Handlers::AddressBookContactGet(
    const proto::handlers::AddressBookContactGet::Request& request,
    proto::handlers::AddressBookContactGet::Response* response,
    Changes* /*changes*/) {
  proto::users::AddressBookContact contact;
  for (const std::string& id : request.ids()) {
    // One message serves every round; clearing it keeps fields of the previous contact out of the
    // next one.
    contact.Clear();
    if (database_->local_indexes()->GetAddressBookContact(id, &contact)) {
      *response->add_contacts() = contact;
    }
  }
  return true;
}

// Removal is a flag on the stored contact, which stays in the store and can still be loaded. No
// server call is made here.
bool Handlers::RemoveContact(
    const proto::handlers::RemoveContact::Request& request,
    proto::handlers::RemoveContact::Response* /*response*/, Changes* changes) {
  Contact contact;
  // The read names the type it expects, so an id of another kind, such as a user's, ends here
  // before anything is written.
  if (!handlers::ReadTyped(database_, proto::id::CONTACT, request.contact_id(),
                           &contact)) {
    return false;
  }
  contact.set_deleted(true);
  // Setting the flag and noting its field number belong together, and both must come before the
  // write that stores them.
  handlers::MarkDirty(&contact, Contact::kDeletedFieldNumber);
  return handlers::WriteObjects(database_, {&contact}, changes);
}

// Nothing is written from the request itself; contacts reach the store only through the updates in
// the server's answer.
bool Handlers::AddContacts(const proto::handlers::AddContacts::Request& request,
                           proto::handlers::AddContacts::Response* /*response*/,
                           Changes* /*changes*/) {
  proto::api::AddContactsRequest server_request;
  *server_request.mutable_infos() = request.infos();
  // The field is copied only when present, so the server can tell a missing source from one set to
  // the default value.
  if (request.has_source()) server_request.set_source(request.source());
  proto::api::AddContactsResponse answer;
  // The error is looked at only once the call has succeeded. Either failure returns before the
  // merge, so updates that come along with an error are dropped.
  if (!handlers::CallServer(engine_, &API::AddContacts, server_request,
                            &answer) ||
      answer.has_error()) {
    return false;
  }
  // What the merge makes of the answer is the store's business.
  handlers::MergeFromServer(engine_, answer.updates());
  return true;
}

// True does not mean that the invites went through: a refusal with a message also gives true, and
// the caller has to look at the response's error message to tell the two apart.
bool Handlers::InviteAddressBookContacts(
    const proto::handlers::InviteAddressBookContacts::Request& request,
    proto::handlers::InviteAddressBookContacts::Response* response,
    Changes* /*changes*/) {
  proto::api::InviteRequest server_request;
  *server_request.mutable_contacts() = request.contacts();
  if (request.has_message()) server_request.set_message(request.message());
  proto::api::InviteResponse answer;
  if (!handlers::CallServer(engine_, &API::Invite, server_request,
                            &answer)) {
    return false;
  }
  // Both ways out of this branch skip the merge.
  if (answer.has_error()) {
    // A refusal the page can show is an answer, not a failure.
    if (!answer.error().has_message()) return false;
    response->set_error_message(answer.error().message());
    return true;
  }
  handlers::MergeFromServer(engine_, answer.updates());
  return true;
}

bool Handlers::ImportServiceAddressBook(
    const proto::handlers::ImportServiceAddressBook::Request& request,
    proto::handlers::ImportServiceAddressBook::Response* response,
    Changes* /*changes*/) {
  proto::api::ImportServiceAddressBookRequest server_request;
  // A missing service becomes GOOGLE here, so the server request names a service in every case.
  server_request.set_service(request.has_service()
                                 ? request.service()
                                 : proto::users::ServiceImportEnum::GOOGLE);
  proto::api::ImportAddressBookResponse answer;
  if (!handlers::CallServer(engine_, &API::ImportServiceAddressBook,
                            server_request, &answer) ||
      answer.has_error()) {
    return false;
  }
  for (const auto& suggestion : answer.contact_suggestions()) {
    auto* out = response->add_contact_suggestions();
    // The checks keep absent fields absent; copying without them would mark a missing user id or
    // info as set to an empty string.
    if (suggestion.has_user_id()) out->set_user_id(suggestion.user_id());
    if (suggestion.has_name()) out->set_name(suggestion.name());
    if (suggestion.has_info()) out->set_info(suggestion.info());
    *out->mutable_pictures() = suggestion.pictures();
  }
  *response->mutable_invite_suggestions() = answer.invite_suggestions();
  // The suggestions go only to the caller; what reaches the store is the updates alone.
  handlers::MergeFromServer(engine_, answer.updates());
  return true;
}

}  // namespace syncer

// The sorted-index hooks of the object types.
#include "syncer/core/types.h"

#include "syncer.pb.h"

namespace syncer::types {

// Queues no index operation in batch for user_id, with remove true or false, so committing that
// batch changes no index on behalf of this call.
void Thread::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

// Receives only the object and changes, with no batch or storage, so changes is the one argument
// through which it could report. It adds nothing to it.
void Thread::MarkIndexes(const Object& object, Changes* changes) const {}

// Separate from the section's root and checksum rules: is_antimatter_section is not consulted
// here, so both kinds of section are handled alike.
void Section::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void Section::MarkIndexes(const Object& object, Changes* changes) const {}

// Ignores user_id, so a call for one user and a call for another have the same outcome for the
// same message.
void Message::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void Message::MarkIndexes(const Object& object, Changes* changes) const {}

// Has its own definition next to the one for InvitedThreadMember, since the two classes wrap
// different messages and share no override.
void ThreadMember::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void ThreadMember::MarkIndexes(const Object& object, Changes* changes) const {}

void InvitedThreadMember::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void InvitedThreadMember::MarkIndexes(const Object& object, Changes* changes) const {}

// Leaves index untouched, so entries already in it for this object stay there even when remove is
// true.
void FolderObject::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void FolderObject::MarkIndexes(const Object& object, Changes* changes) const {}

// Does not reach into the folder's members or objects; those types have index hooks of their own
// in this group.
void Folder::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void Folder::MarkIndexes(const Object& object, Changes* changes) const {}

void FolderMember::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void FolderMember::MarkIndexes(const Object& object, Changes* changes) const {}

void InvitedFolderMember::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void InvitedFolderMember::MarkIndexes(const Object& object, Changes* changes) const {}

// Adds no entry to changes, so nothing later in the same pass learns of a signal from this call.
void Signal::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void Signal::MarkIndexes(const Object& object, Changes* changes) const {}

// Does not read storage, so the result cannot depend on what was stored for the contact before.
void Contact::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void Contact::MarkIndexes(const Object& object, Changes* changes) const {}

void UserRequest::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void UserRequest::MarkIndexes(const Object& object, Changes* changes) const {}

// Does not touch the entries of the group's members, which go through WorkgroupMember's own hook.
void Workgroup::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void Workgroup::MarkIndexes(const Object& object, Changes* changes) const {}

void WorkgroupMember::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void WorkgroupMember::MarkIndexes(const Object& object, Changes* changes) const {}

// Unrelated to the local-index hooks of the same class: the arguments here are a batch and an
// Index, there a LocalIndexes.
void CompanyMember::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void CompanyMember::MarkIndexes(const Object& object, Changes* changes) const {}

void InvitedCompanyMember::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void InvitedCompanyMember::MarkIndexes(const Object& object, Changes* changes) const {}

void ElementConfig::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void ElementConfig::MarkIndexes(const Object& object, Changes* changes) const {}

// Of the OrrimantleRecord classes, this is the one with index hooks in this group; the others
// appear only among the checksum hooks.
void OrrimantleRecordView::UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,
                      const std::string& user_id, const Object& object,
                      bool remove, Changes* changes) const {}

void OrrimantleRecordView::MarkIndexes(const Object& object, Changes* changes) const {}

}  // namespace syncer::types

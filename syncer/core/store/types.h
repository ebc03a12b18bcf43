// The behaviour classes of the object types.
//
// One class per row of the type table (type_table.h), each bound to the
// generated message of the same name (CellSection to syncer.Section), plus
// UnknownType for every other type number. Type::Get is the registry that
// makes them; callers normally hold them as syncer::Type. Classes without
// overrides are declared from the table; those that override a hook or an
// accessor are declared below by hand and say so in their declaration.
//
// Thread contract: stateless (UnknownType holds only its code); any thread.

#ifndef SYNCER_CORE_STORE_TYPES_H_
#define SYNCER_CORE_STORE_TYPES_H_

#include <cstdint>
#include <string>

#include "syncer/core/store/known_type.h"
#include "syncer/core/store/type.h"
#include "syncer/core/store/type_table.h"

namespace syncer {
#define SYNCER_TYPE_FORWARD_(Class, Message, CODE, list, Declared) \
  class Message;
SYNCER_ALL_TYPES(SYNCER_TYPE_FORWARD_)
#undef SYNCER_TYPE_FORWARD_
}  // namespace syncer

namespace syncer::types {

#define SYNCER_TYPE_EXTERN_(Class, Message, CODE, list, Declared) \
  extern template class KnownType<::syncer::Message>;
SYNCER_LISTED_TYPES(SYNCER_TYPE_EXTERN_)
#undef SYNCER_TYPE_EXTERN_

// A type number without a behaviour class: reflection accessors, empty hooks,
// checksums recorded. `code` may be any value, valid or not (-1 for an id too
// short to carry a type).
class UnknownType : public Type {
 public:
  explicit UnknownType(int32_t code) : code_(code) {}
  proto::id::Type code() const override;

 private:
  const int32_t code_;
};

// The classes without overrides, declared from the type table.
#define SYNCER_TYPE_DECLARE_PLAIN_(Class, Message)         \
  class Class : public KnownType<::syncer::Message> {      \
   public:                                                 \
    proto::id::Type code() const override;                 \
  };
#define SYNCER_TYPE_DECLARE_OWN_(Class, Message)
#define SYNCER_TYPE_DECLARE_(Class, Message, CODE, list, Declared) \
  SYNCER_TYPE_DECLARE_##Declared##_(Class, Message)
SYNCER_ALL_TYPES(SYNCER_TYPE_DECLARE_)
#undef SYNCER_TYPE_DECLARE_
#undef SYNCER_TYPE_DECLARE_OWN_
#undef SYNCER_TYPE_DECLARE_PLAIN_

// The classes the table marks OWN. Sorted-index hooks (UpdateIndexes,
// MarkIndexes) live in types_indexes.cc; the in-memory, parcel, checksum and
// temporary-id hooks in types_hooks.cc.

// Shorthands for the hook declarations shared by many classes.
#define SYNCER_INDEX_HOOKS_                                                   \
  void UpdateIndexes(db::WriteBatch* batch, Storage* storage, Index* index,   \
                     const std::string& user_id, const Object& object,        \
                     bool remove, Changes* changes) const override;           \
  void MarkIndexes(const Object& object, Changes* changes) const override;
#define SYNCER_OBJECT_HOOK_                                                   \
  void UpdateLocalIndexesForObject(const Object& object, Storage* storage,    \
                                   LocalIndexes* local_indexes,               \
                                   Changes* changes) const override;
#define SYNCER_TYPE_HOOK_                                                     \
  void UpdateLocalIndexesForType(Storage* storage,                            \
                                 LocalIndexes* local_indexes,                 \
                                 Changes* changes) const override;
#define SYNCER_INITIALIZE_HOOK_                                               \
  void InitializeLocalIndexesForType(Storage* storage,                        \
                                     LocalIndexes* local_indexes,             \
                                     const Payload& primed) const override;
#define SYNCER_CHECKSUM_HOOK_                                                 \
  void UpdateChecksums(db::WriteBatch* batch, Storage* storage,               \
                       const Object& object, Checksum* checksum,              \
                       Source_Type source) const override;
#define SYNCER_TEMP_ID_HOOK_                                                  \
  void RewriteTempId(db::WriteBatch* batch, Storage* storage,                 \
                     const Object& object, const std::string& temp_id,        \
                     const std::string& real_id, Changes* changes)            \
      const override;

// Inbox lists, unread chats, the search index; a thread asked to be safe to
// open is marked so with its checksum.
class Thread : public KnownType<::syncer::Thread> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
  SYNCER_OBJECT_HOOK_
  SYNCER_INITIALIZE_HOOK_
  SYNCER_CHECKSUM_HOOK_
  SYNCER_TEMP_ID_HOOK_
};

// The document-to-thread map, the search index and the thumbnail parcel.
class Document : public KnownType<::syncer::Document> {
 public:
  proto::id::Type code() const override;
  void UpdateParcels(db::WriteBatch* batch, Storage* storage,
                     const Object& object, bool remove,
                     Changes* changes) const override;
  SYNCER_OBJECT_HOOK_
  SYNCER_INITIALIZE_HOOK_
  SYNCER_TEMP_ID_HOOK_
};

// The root of a section is its thread; an antimatter section contributes
// nothing to its root's checksum.
class Section : public KnownType<::syncer::Section> {
 public:
  proto::id::Type code() const override;
  std::string root_id(const Object& object) const override;
  uint64_t part_checksum(const Object& object) const override;
  SYNCER_INDEX_HOOKS_
  SYNCER_TEMP_ID_HOOK_
};

class Message : public KnownType<::syncer::Message> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
};

// Also keeps its thread's unread lists and the unread-chat count.
class ThreadMember : public KnownType<::syncer::ThreadMember> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
  SYNCER_OBJECT_HOOK_
};

class InvitedThreadMember : public KnownType<::syncer::InvitedThreadMember> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
};

class FolderObject : public KnownType<::syncer::FolderObject> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
};

class Folder : public KnownType<::syncer::Folder> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
  SYNCER_OBJECT_HOOK_
  SYNCER_CHECKSUM_HOOK_
  SYNCER_TEMP_ID_HOOK_
};

class FolderMember : public KnownType<::syncer::FolderMember> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
};

class InvitedFolderMember : public KnownType<::syncer::InvitedFolderMember> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
};

// The search index and the signed-in user's notification times.
class User : public KnownType<::syncer::User> {
 public:
  proto::id::Type code() const override;
  SYNCER_OBJECT_HOOK_
};

// Unseen and unread notifications.
class Signal : public KnownType<::syncer::Signal> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
  SYNCER_OBJECT_HOOK_
  SYNCER_INITIALIZE_HOOK_
};

// The search index and the contact lists computed on the client.
class Contact : public KnownType<::syncer::Contact> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
  SYNCER_OBJECT_HOOK_
  SYNCER_TYPE_HOOK_
};

class UserRequest : public KnownType<::syncer::UserRequest> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
};

// The address book is rebuilt from every stored import.
class ServiceImport : public KnownType<::syncer::ServiceImport> {
 public:
  proto::id::Type code() const override;
  SYNCER_TYPE_HOOK_
  SYNCER_INITIALIZE_HOOK_
};

class Workgroup : public KnownType<::syncer::Workgroup> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
  SYNCER_OBJECT_HOOK_
  SYNCER_TEMP_ID_HOOK_
};

class WorkgroupMember : public KnownType<::syncer::WorkgroupMember> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
  SYNCER_OBJECT_HOOK_
  SYNCER_INITIALIZE_HOOK_
};

// Company membership and the company's contact lists.
class CompanyMember : public KnownType<::syncer::CompanyMember> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
  SYNCER_OBJECT_HOOK_
  SYNCER_TYPE_HOOK_
  SYNCER_INITIALIZE_HOOK_
};

class InvitedCompanyMember : public KnownType<::syncer::InvitedCompanyMember> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
  SYNCER_OBJECT_HOOK_
};

// Live-app configurations and CRM records keep no checksum records.
class ElementConfig : public KnownType<::syncer::ElementConfig> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
  SYNCER_OBJECT_HOOK_
  SYNCER_CHECKSUM_HOOK_
};

class OrrimantleRecord : public KnownType<::syncer::OrrimantleRecord> {
 public:
  proto::id::Type code() const override;
  SYNCER_CHECKSUM_HOOK_
};

class OrrimantleRecordView : public KnownType<::syncer::OrrimantleRecordView> {
 public:
  proto::id::Type code() const override;
  SYNCER_INDEX_HOOKS_
  SYNCER_CHECKSUM_HOOK_
};

class OrrimantleRecordDescribeView
    : public KnownType<::syncer::OrrimantleRecordDescribeView> {
 public:
  proto::id::Type code() const override;
  SYNCER_CHECKSUM_HOOK_
};

class OrrimantleRecordDescribeLayoutsView
    : public KnownType<::syncer::OrrimantleRecordDescribeLayoutsView> {
 public:
  proto::id::Type code() const override;
  SYNCER_CHECKSUM_HOOK_
};

#undef SYNCER_INDEX_HOOKS_
#undef SYNCER_OBJECT_HOOK_
#undef SYNCER_TYPE_HOOK_
#undef SYNCER_INITIALIZE_HOOK_
#undef SYNCER_CHECKSUM_HOOK_
#undef SYNCER_TEMP_ID_HOOK_

// Spreadsheet cells: syncer.Section messages filed under their own type. A
// cell travels in cell chunks, never alone, so it has no root of its own and
// keeps every default hook.
class CellSection : public KnownType<::syncer::Section> {
 public:
  proto::id::Type code() const override;
  // Logs a warning and answers "".
  std::string root_id(const Object& object) const override;
};

}  // namespace syncer::types

#endif  // SYNCER_CORE_STORE_TYPES_H_

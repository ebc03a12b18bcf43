// The behaviour classes of the object types.
//
// One class per registered object type, each bound to the generated message
// of the same name (CellSection to syncer.Section), plus UnknownType for every
// other type number. Type::Get is the registry that makes them; callers
// normally hold them as syncer::Type. Classes that override a hook or an
// accessor say so in their declaration.
//
// Thread contract: stateless (UnknownType holds only its code); any thread.

#ifndef SYNCER_CORE_TYPES_H_
#define SYNCER_CORE_TYPES_H_

#include <cstdint>
#include <string>

#include "syncer/core/known_type.h"
#include "syncer/core/type.h"

namespace syncer {

class Thread;
class Document;
class Section;
class Message;
class User;
class ThreadMember;
class Contact;
class Folder;
class FolderMember;
class FolderObject;
class Workgroup;
class WorkgroupMember;
class InvitedThreadMember;
class InvitedFolderMember;
class ServiceImport;
class FolderUser;
class UserRequest;
class Company;
class CompanyMember;
class Signal;
class InvitedCompanyMember;
class ElementConfig;
class OrrimantleRecord;
class OrrimantleRecordView;
class OrrimantleRecordDescribeView;
class OrrimantleRecordDescribeLayoutsView;
}  // namespace syncer

namespace syncer::types {


extern template class KnownType<::syncer::Thread>;
extern template class KnownType<::syncer::Document>;
extern template class KnownType<::syncer::Section>;
extern template class KnownType<::syncer::Message>;
extern template class KnownType<::syncer::User>;
extern template class KnownType<::syncer::ThreadMember>;
extern template class KnownType<::syncer::Contact>;
extern template class KnownType<::syncer::Folder>;
extern template class KnownType<::syncer::FolderMember>;
extern template class KnownType<::syncer::FolderObject>;
extern template class KnownType<::syncer::Workgroup>;
extern template class KnownType<::syncer::WorkgroupMember>;
extern template class KnownType<::syncer::InvitedThreadMember>;
extern template class KnownType<::syncer::InvitedFolderMember>;
extern template class KnownType<::syncer::ServiceImport>;
extern template class KnownType<::syncer::FolderUser>;
extern template class KnownType<::syncer::UserRequest>;
extern template class KnownType<::syncer::Company>;
extern template class KnownType<::syncer::CompanyMember>;
extern template class KnownType<::syncer::Signal>;
extern template class KnownType<::syncer::InvitedCompanyMember>;
extern template class KnownType<::syncer::ElementConfig>;
extern template class KnownType<::syncer::OrrimantleRecord>;
extern template class KnownType<::syncer::OrrimantleRecordView>;
extern template class KnownType<::syncer::OrrimantleRecordDescribeView>;
extern template class KnownType<::syncer::OrrimantleRecordDescribeLayoutsView>;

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

class Thread : public KnownType<::syncer::Thread> {
 public:
  proto::id::Type code() const override;
};

class Document : public KnownType<::syncer::Document> {
 public:
  proto::id::Type code() const override;
};

// The root of a section is its thread; an antimatter section contributes
// nothing to its root's checksum.
class Section : public KnownType<::syncer::Section> {
 public:
  proto::id::Type code() const override;
  std::string root_id(const Object& object) const override;
  uint64_t part_checksum(const Object& object) const override;
};

class Message : public KnownType<::syncer::Message> {
 public:
  proto::id::Type code() const override;
};

class User : public KnownType<::syncer::User> {
 public:
  proto::id::Type code() const override;
};

class ThreadMember : public KnownType<::syncer::ThreadMember> {
 public:
  proto::id::Type code() const override;
};

class Contact : public KnownType<::syncer::Contact> {
 public:
  proto::id::Type code() const override;
};

class Folder : public KnownType<::syncer::Folder> {
 public:
  proto::id::Type code() const override;
};

class FolderMember : public KnownType<::syncer::FolderMember> {
 public:
  proto::id::Type code() const override;
};

class FolderObject : public KnownType<::syncer::FolderObject> {
 public:
  proto::id::Type code() const override;
};

class Workgroup : public KnownType<::syncer::Workgroup> {
 public:
  proto::id::Type code() const override;
};

class WorkgroupMember : public KnownType<::syncer::WorkgroupMember> {
 public:
  proto::id::Type code() const override;
};

class InvitedThreadMember : public KnownType<::syncer::InvitedThreadMember> {
 public:
  proto::id::Type code() const override;
};

class InvitedFolderMember : public KnownType<::syncer::InvitedFolderMember> {
 public:
  proto::id::Type code() const override;
};

class ServiceImport : public KnownType<::syncer::ServiceImport> {
 public:
  proto::id::Type code() const override;
};

class FolderUser : public KnownType<::syncer::FolderUser> {
 public:
  proto::id::Type code() const override;
};

class UserRequest : public KnownType<::syncer::UserRequest> {
 public:
  proto::id::Type code() const override;
};

class Company : public KnownType<::syncer::Company> {
 public:
  proto::id::Type code() const override;
};

class CompanyMember : public KnownType<::syncer::CompanyMember> {
 public:
  proto::id::Type code() const override;
};

class Signal : public KnownType<::syncer::Signal> {
 public:
  proto::id::Type code() const override;
};

class InvitedCompanyMember : public KnownType<::syncer::InvitedCompanyMember> {
 public:
  proto::id::Type code() const override;
};

class ElementConfig : public KnownType<::syncer::ElementConfig> {
 public:
  proto::id::Type code() const override;
};

class OrrimantleRecord : public KnownType<::syncer::OrrimantleRecord> {
 public:
  proto::id::Type code() const override;
};

class OrrimantleRecordView : public KnownType<::syncer::OrrimantleRecordView> {
 public:
  proto::id::Type code() const override;
};

class OrrimantleRecordDescribeView : public KnownType<::syncer::OrrimantleRecordDescribeView> {
 public:
  proto::id::Type code() const override;
};

class OrrimantleRecordDescribeLayoutsView : public KnownType<::syncer::OrrimantleRecordDescribeLayoutsView> {
 public:
  proto::id::Type code() const override;
};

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

#endif  // SYNCER_CORE_TYPES_H_

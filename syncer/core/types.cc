/*
 * Supplies the out-of-line half of the object type classes: the KnownType template code for each
 * listed message, the type number each class answers with, and the root and checksum rules of
 * sections. The generated protobuf headers are included here because types.h only forward-declares
 * the messages, while the templates and Cast need them complete. Callers reach these methods
 * through the virtual interface of Type, so code() is what tells two classes apart when they share
 * one message. Nothing here keeps state between calls.
 */
#include "syncer/core/types.h"

#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/log.h"

namespace syncer::types {

// These definitions pair with the extern template declarations in types.h, which stop other files
// from generating the same code. A message listed there but not here leaves its KnownType members
// undefined at link time. CellSection has no line of its own, because it uses the instantiation
// for syncer.Section and a second one would be a duplicate definition.
template class KnownType<::syncer::Thread>;
template class KnownType<::syncer::Document>;
template class KnownType<::syncer::Section>;
template class KnownType<::syncer::Message>;
template class KnownType<::syncer::User>;
template class KnownType<::syncer::ThreadMember>;
template class KnownType<::syncer::Contact>;
template class KnownType<::syncer::Folder>;
template class KnownType<::syncer::FolderMember>;
template class KnownType<::syncer::FolderObject>;
template class KnownType<::syncer::Workgroup>;
template class KnownType<::syncer::WorkgroupMember>;
template class KnownType<::syncer::InvitedThreadMember>;
template class KnownType<::syncer::InvitedFolderMember>;
template class KnownType<::syncer::ServiceImport>;
template class KnownType<::syncer::FolderUser>;
template class KnownType<::syncer::UserRequest>;
template class KnownType<::syncer::Company>;
template class KnownType<::syncer::CompanyMember>;
template class KnownType<::syncer::Signal>;
template class KnownType<::syncer::InvitedCompanyMember>;
template class KnownType<::syncer::ElementConfig>;
template class KnownType<::syncer::OrrimantleRecord>;
template class KnownType<::syncer::OrrimantleRecordView>;
template class KnownType<::syncer::OrrimantleRecordDescribeView>;
template class KnownType<::syncer::OrrimantleRecordDescribeLayoutsView>;

// Hands back the stored number without checking it, so -1 or a number with no enumerator comes out
// as it went in. A switch over the result needs a default branch.
proto::id::Type UnknownType::code() const {
  return static_cast<proto::id::Type>(code_);
}

// The macro that declares the plain classes drops the table's CODE column, so the pairing of class
// and constant is made by hand in these lines. A new table row needs a line here too, or its
// code() stays undefined at link time.
proto::id::Type Thread::code() const { return proto::id::THREAD; }
proto::id::Type Document::code() const { return proto::id::DOCUMENT; }
proto::id::Type Section::code() const { return proto::id::SECTION; }
proto::id::Type Message::code() const { return proto::id::MESSAGE; }
proto::id::Type User::code() const { return proto::id::USER; }
proto::id::Type ThreadMember::code() const { return proto::id::THREAD_MEMBER; }
proto::id::Type Contact::code() const { return proto::id::CONTACT; }
proto::id::Type Folder::code() const { return proto::id::FOLDER; }
proto::id::Type FolderMember::code() const { return proto::id::FOLDER_MEMBER; }
proto::id::Type FolderObject::code() const { return proto::id::FOLDER_OBJECT; }
proto::id::Type Workgroup::code() const { return proto::id::WORKGROUP; }
proto::id::Type WorkgroupMember::code() const { return proto::id::WORKGROUP_MEMBER; }
proto::id::Type InvitedThreadMember::code() const { return proto::id::INVITED_THREAD_MEMBER; }
proto::id::Type InvitedFolderMember::code() const { return proto::id::INVITED_FOLDER_MEMBER; }
proto::id::Type ServiceImport::code() const { return proto::id::SERVICE_IMPORT; }
proto::id::Type FolderUser::code() const { return proto::id::FOLDER_USER; }
proto::id::Type UserRequest::code() const { return proto::id::USER_REQUEST; }
proto::id::Type Company::code() const { return proto::id::COMPANY; }
proto::id::Type CompanyMember::code() const { return proto::id::COMPANY_MEMBER; }
proto::id::Type Signal::code() const { return proto::id::SIGNAL; }
proto::id::Type InvitedCompanyMember::code() const { return proto::id::INVITED_COMPANY_MEMBER; }
proto::id::Type ElementConfig::code() const { return proto::id::ELEMENT_CONFIG; }
proto::id::Type OrrimantleRecord::code() const { return proto::id::ORRIMANTLE_RECORD; }
proto::id::Type OrrimantleRecordView::code() const { return proto::id::ORRIMANTLE_RECORD_VIEW; }
proto::id::Type OrrimantleRecordDescribeView::code() const { return proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW; }
proto::id::Type OrrimantleRecordDescribeLayoutsView::code() const { return proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW; }
// Differs from Section::code() although both classes wrap syncer.Section, so the message's C++
// type alone cannot tell a cell from an ordinary section.
proto::id::Type CellSection::code() const { return proto::id::CELL_SECTION; }

std::string Section::root_id(const Object& object) const {
  return Cast(object).thread_id();
}

// With a stored checksum of 7, an ordinary section answers 7 and an antimatter one answers 0,
// whatever its message holds.
uint64_t Section::part_checksum(const Object& object) const {
  const ::syncer::Section& section = Cast(object);
  return section.is_antimatter_section() ? 0 : section.part_checksum();
}

// CellSection derives from KnownType and not from Section, so it inherits neither the thread root
// nor the antimatter rule. This override logs the cell's id to make the stray call traceable.
std::string CellSection::root_id(const Object& object) const {
  LOG(WARN) << "root_id should not be called on cell section "
            << Cast(object).id();
  // The warning does not stop the caller, which must take the empty string as no root rather than
  // as an id.
  return "";
}

}  // namespace syncer::types

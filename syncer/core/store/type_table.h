// The table of object types with a behaviour class: the one place that says
// which class, message, type number and payload list belong together.
//
// Private to the type registry (type.cc, types.h, types.cc); everything else
// asks syncer::Type. Each row is X(Class, Message, CODE, list, Declared):
//   Class     the behaviour class in syncer::types
//   Message   the generated message class in syncer
//   CODE      its proto::id::Type value
//   list      its syncer.Payload list (empty in SYNCER_UNLISTED_TYPES)
//   Declared  PLAIN: types.h declares the class from this row (the bare
//             KnownType with its code); OWN: types.h declares it by hand
//             because it overrides an accessor or hook. A type that gains an
//             override moves from PLAIN to OWN.
//
// SYNCER_LISTED_TYPES is in the order in which server data is applied, roots
// before their parts: Type::Enumerate walks the payload lists in this order.
// Every message of an unlisted row also appears in a listed row, where its
// KnownType is instantiated.

#ifndef SYNCER_CORE_STORE_TYPE_TABLE_H_
#define SYNCER_CORE_STORE_TYPE_TABLE_H_

// clang-format off
#define SYNCER_LISTED_TYPES(X)                                                \
  X(Thread, Thread, THREAD, threads, OWN)                                     \
  X(Document, Document, DOCUMENT, documents, OWN)                             \
  X(Section, Section, SECTION, sections, OWN)                                 \
  X(Message, Message, MESSAGE, messages, OWN)                                 \
  X(ThreadMember, ThreadMember, THREAD_MEMBER, thread_members, OWN)           \
  X(InvitedThreadMember, InvitedThreadMember, INVITED_THREAD_MEMBER,          \
    invited_thread_members, OWN)                                              \
  X(FolderObject, FolderObject, FOLDER_OBJECT, folder_objects, OWN)           \
  X(Folder, Folder, FOLDER, folders, OWN)                                     \
  X(FolderMember, FolderMember, FOLDER_MEMBER, folder_members, OWN)           \
  X(InvitedFolderMember, InvitedFolderMember, INVITED_FOLDER_MEMBER,          \
    invited_folder_members, OWN)                                              \
  X(FolderUser, FolderUser, FOLDER_USER, folder_users, PLAIN)                 \
  X(User, User, USER, users, OWN)                                             \
  X(Signal, Signal, SIGNAL, signals, OWN)                                     \
  X(Contact, Contact, CONTACT, contacts, OWN)                                 \
  X(UserRequest, UserRequest, USER_REQUEST, user_requests, OWN)               \
  X(ServiceImport, ServiceImport, SERVICE_IMPORT, service_imports, OWN)       \
  X(Workgroup, Workgroup, WORKGROUP, workgroups, OWN)                         \
  X(WorkgroupMember, WorkgroupMember, WORKGROUP_MEMBER, workgroup_members,    \
    OWN)                                                                      \
  X(Company, Company, COMPANY, companies, PLAIN)                              \
  X(CompanyMember, CompanyMember, COMPANY_MEMBER, company_members, OWN)       \
  X(InvitedCompanyMember, InvitedCompanyMember, INVITED_COMPANY_MEMBER,       \
    invited_company_members, OWN)                                             \
  X(ElementConfig, ElementConfig, ELEMENT_CONFIG, element_configs, OWN)       \
  X(OrrimantleRecord, OrrimantleRecord, ORRIMANTLE_RECORD,                    \
    orrimantle_records, OWN)                                                  \
  X(OrrimantleRecordView, OrrimantleRecordView, ORRIMANTLE_RECORD_VIEW,       \
    orrimantle_record_views, OWN)                                             \
  X(OrrimantleRecordDescribeView, OrrimantleRecordDescribeView,               \
    ORRIMANTLE_RECORD_DESCRIBE_VIEW, orrimantle_record_describe_views, OWN)   \
  X(OrrimantleRecordDescribeLayoutsView, OrrimantleRecordDescribeLayoutsView, \
    ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW,                                  \
    orrimantle_record_describe_layouts_views, OWN)

// Spreadsheet cells travel in cell chunks, never in a payload list.
#define SYNCER_UNLISTED_TYPES(X)                                              \
  X(CellSection, Section, CELL_SECTION, , OWN)
// clang-format on

#define SYNCER_ALL_TYPES(X) SYNCER_LISTED_TYPES(X) SYNCER_UNLISTED_TYPES(X)

#endif  // SYNCER_CORE_STORE_TYPE_TABLE_H_

// STUB: replaced by the in-memory, parcel, checksum and temp-id hooks.
#include "syncer/core/types.h"

#include "syncer.pb.h"

namespace syncer::types {

// The methods are const and the object is passed as const, so a hook can only report through its
// pointer arguments. This one leaves storage, local_indexes and changes as they were passed.
void Thread::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                    LocalIndexes* local_indexes,
                                    Changes* changes) const {}

// Works for the type as a whole, hence no object parameter. Neither storage nor primed is read,
// and local_indexes keeps the content it came with.
void Thread::InitializeLocalIndexesForType(Storage* storage,
                                      LocalIndexes* local_indexes,
                                      const Payload& primed) const {}

// Queues nothing in batch and leaves checksum at the value the caller passed in, whatever the
// source.
void Thread::UpdateChecksums(db::WriteBatch* batch, Storage* storage,
                        const Object& object, Checksum* checksum,
                        Source_Type source) const {}

// Puts no replacement of temp_id by real_id into batch and records nothing in changes, so stored
// references stay as they are after the call.
void Thread::RewriteTempId(db::WriteBatch* batch, Storage* storage,
                      const Object& object, const std::string& temp_id,
                      const std::string& real_id, Changes* changes) const {}

// Reads nothing from the document, so calling it twice for one object has the same effect as
// calling it once.
void Document::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                    LocalIndexes* local_indexes,
                                    Changes* changes) const {}

// Leaves local_indexes as the caller prepared it, including when it is empty.
void Document::InitializeLocalIndexesForType(Storage* storage,
                                      LocalIndexes* local_indexes,
                                      const Payload& primed) const {}

// Does not compare temp_id with real_id, so equal ids and different ids end the same way, with
// batch unchanged.
void Document::RewriteTempId(db::WriteBatch* batch, Storage* storage,
                      const Object& object, const std::string& temp_id,
                      const std::string& real_id, Changes* changes) const {}

// The remove flag makes no difference here: adding and removing both leave batch and changes
// untouched.
void Document::UpdateParcels(db::WriteBatch* batch, Storage* storage,
                      const Object& object, bool remove,
                      Changes* changes) const {}

// Section::root_id reads thread_id straight from the message, so this call does not alter the root
// a section answers with.
void Section::RewriteTempId(db::WriteBatch* batch, Storage* storage,
                      const Object& object, const std::string& temp_id,
                      const std::string& real_id, Changes* changes) const {}

void ThreadMember::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                    LocalIndexes* local_indexes,
                                    Changes* changes) const {}

// Independent of the folder's checksum and temp-id hooks below: none of the three leaves anything
// behind that another one reads.
void Folder::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                    LocalIndexes* local_indexes,
                                    Changes* changes) const {}

// The void return carries no status, so a caller cannot learn from this call whether checksum was
// changed; here it keeps its incoming value.
void Folder::UpdateChecksums(db::WriteBatch* batch, Storage* storage,
                        const Object& object, Checksum* checksum,
                        Source_Type source) const {}

void Folder::RewriteTempId(db::WriteBatch* batch, Storage* storage,
                      const Object& object, const std::string& temp_id,
                      const std::string& real_id, Changes* changes) const {}

void User::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                    LocalIndexes* local_indexes,
                                    Changes* changes) const {}

void Signal::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                    LocalIndexes* local_indexes,
                                    Changes* changes) const {}

// Does not look at primed, so the result is the same whether the payload is filled or empty.
void Signal::InitializeLocalIndexesForType(Storage* storage,
                                      LocalIndexes* local_indexes,
                                      const Payload& primed) const {}

void Contact::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                    LocalIndexes* local_indexes,
                                    Changes* changes) const {}

// Takes no object, unlike the per-object hook above, and does not call that hook for the type's
// objects.
void Contact::UpdateLocalIndexesForType(Storage* storage,
                                  LocalIndexes* local_indexes,
                                  Changes* changes) const {}

// Leaves changes without a new entry, so this call gives later steps nothing to react to.
void ServiceImport::UpdateLocalIndexesForType(Storage* storage,
                                  LocalIndexes* local_indexes,
                                  Changes* changes) const {}

void ServiceImport::InitializeLocalIndexesForType(Storage* storage,
                                      LocalIndexes* local_indexes,
                                      const Payload& primed) const {}

void Workgroup::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                    LocalIndexes* local_indexes,
                                    Changes* changes) const {}

// The ids are passed by const reference and are not kept, so the caller's strings need to live no
// longer than the call.
void Workgroup::RewriteTempId(db::WriteBatch* batch, Storage* storage,
                      const Object& object, const std::string& temp_id,
                      const std::string& real_id, Changes* changes) const {}

void WorkgroupMember::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                    LocalIndexes* local_indexes,
                                    Changes* changes) const {}

void WorkgroupMember::InitializeLocalIndexesForType(Storage* storage,
                                      LocalIndexes* local_indexes,
                                      const Payload& primed) const {}

void CompanyMember::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                    LocalIndexes* local_indexes,
                                    Changes* changes) const {}

// The three CompanyMember hooks do not call one another, so running one does not imply that the
// others ran.
void CompanyMember::UpdateLocalIndexesForType(Storage* storage,
                                  LocalIndexes* local_indexes,
                                  Changes* changes) const {}

void CompanyMember::InitializeLocalIndexesForType(Storage* storage,
                                      LocalIndexes* local_indexes,
                                      const Payload& primed) const {}

void InvitedCompanyMember::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                    LocalIndexes* local_indexes,
                                    Changes* changes) const {}

void ElementConfig::UpdateLocalIndexesForObject(const Object& object, Storage* storage,
                                    LocalIndexes* local_indexes,
                                    Changes* changes) const {}

// Leaves the checksum as it is, so a caller that starts from 5 still holds 5 afterwards.
void ElementConfig::UpdateChecksums(db::WriteBatch* batch, Storage* storage,
                        const Object& object, Checksum* checksum,
                        Source_Type source) const {}

// Each of the OrrimantleRecord classes has its own definition because they derive from separate
// KnownType instantiations and not from one another. A change to this one does not reach the three
// below.
void OrrimantleRecord::UpdateChecksums(db::WriteBatch* batch, Storage* storage,
                        const Object& object, Checksum* checksum,
                        Source_Type source) const {}

void OrrimantleRecordView::UpdateChecksums(db::WriteBatch* batch, Storage* storage,
                        const Object& object, Checksum* checksum,
                        Source_Type source) const {}

void OrrimantleRecordDescribeView::UpdateChecksums(db::WriteBatch* batch, Storage* storage,
                        const Object& object, Checksum* checksum,
                        Source_Type source) const {}

void OrrimantleRecordDescribeLayoutsView::UpdateChecksums(db::WriteBatch* batch, Storage* storage,
                        const Object& object, Checksum* checksum,
                        Source_Type source) const {}

}  // namespace syncer::types

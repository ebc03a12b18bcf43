// Storage: the editor merge. The editor sends the fields it changed of whole
// sections; each is merged into its stored copy (which may meanwhile hold a
// newer server version and unsent local edits), the changed field numbers are
// marked dirty, cells go into their row's chunk, and everything is written in
// one batch through the core write.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "id.pb.h"
#include "rollouts.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/editor.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {

using google::protobuf::FieldDescriptor;

constexpr char kTempIdPrefix[] = "tempid/";
constexpr char kCellPrefix[] = "s:";
constexpr char kTempCellPrefix[] = "temp:s:";

// A merged section's id is at least a server id long.
constexpr size_t kMinSectionIdLength = 11;
// A personal thread edited after this long moves up in the inbox.
constexpr int64_t kInboxBumpMicros = 86400LL * 1000000;

// Fields the editor sends with every section: taken over, but neither marked
// dirty nor counted as an edit.
bool IsSkippableField(int number) {
  return number == Section::kIdFieldNumber ||
         number == Section::kSequenceFieldNumber ||
         number == Section::kLocalSequenceFieldNumber;
}

// Containers whose edited sections move the position paths of the
// container's other sections.
bool IsContainerType(proto::section::Section::Type type) {
  switch (type) {
    case proto::section::Section::LIST_TYPE:
    case proto::section::Section::TABLE_BODY_TYPE:
    case proto::section::Section::TABLE_COL_TYPE:
    case proto::section::Section::TABLE_ROW_TYPE:
    case proto::section::Section::ELEMENT_BODY_TYPE:
    case proto::section::Section::PRESENTATION_TYPE:
      return true;
    default:
      return false;
  }
}

// The row of a cell section: the first of exactly two parent ids, else the
// part of its id between the cell prefix and the first ";".
std::string CellRowId(const Section& cell) {
  if (cell.parents().ids_size() == 2) return cell.parents().ids(0);
  const std::string& id = cell.id();
  size_t start = 0;
  if (id.size() >= 9 && id.starts_with(kTempCellPrefix)) {
    start = sizeof(kTempCellPrefix) - 1;
  } else if (id.starts_with(kCellPrefix)) {
    start = sizeof(kCellPrefix) - 1;
  }
  const size_t end = id.find(';', start);
  return id.substr(start, end == std::string::npos ? std::string::npos
                                                   : end - start);
}

// Why a merged section with this id and dirty state cannot be stored; null
// when it can.
const char* MergedSectionProblem(const std::string& id, bool has_dirty,
                                 bool is_cell) {
  if (!has_dirty) return "no edited field";
  if (id.size() < kMinSectionIdLength) return "id too short";
  const proto::id::Type expected =
      is_cell ? proto::id::CELL_SECTION : proto::id::SECTION;
  if (ID::Type(id) != expected) return "wrong id type";
  return nullptr;
}

std::string FieldNumbers(const std::vector<const FieldDescriptor*>& fields) {
  std::string numbers;
  for (const FieldDescriptor* field : fields) {
    if (!numbers.empty()) numbers += ",";
    numbers += std::to_string(field->number());
  }
  return numbers;
}

// Ids and field numbers only: a section's content never reaches the log.
void LogRefusedSection(const Section& input, const char* problem) {
  std::vector<const FieldDescriptor*> fields;
  input.GetReflection()->ListFields(input, &fields);
  LOG(ERROR) << "Refusing editor section " << input.id() << ": " << problem
             << " (fields " << FieldNumbers(fields) << ")";
}

// Decides whether the editor's sequence may replace the stored one; clears it
// in `input` when not. Anomalies are logged and the merge goes on.
void ReconcileSequence(const Section& local, Section* input) {
  if (local.sequence() <= 0) return;
  if (local.sequence() == input->sequence()) {
    input->clear_sequence();
    return;
  }
  const std::string numbers = " id=" + input->id() +
                              " local=" + std::to_string(local.sequence()) +
                              " input=" + std::to_string(input->sequence());
  if (local.sequence() < input->sequence()) {
    LOG(ERROR) << "SERIOUS ERROR: Input section has a _greater_ sequence "
               << "number than the local DB. This should not be possible."
               << numbers;
    return;
  }
  // The editor worked on an older version of the section.
  if (!local.has_merged_state()) {
    LOG(ERROR) << "BUG: Sequence number skip-ahead race condition when "
               << "saving section, but local section has source "
               << Source_Type_Name(local.source())
               << " and is missing merged_state(). This will result in "
               << "duplicated data.";
  } else if (local.merged_state() == MergedState::NETWORK) {
    LOG(INFO) << "Three-way merge failed, and client is editing an "
              << "earlier version of the section. Data will be "
              << "duplicated in some cases." << numbers;
  } else {
    input->clear_sequence();
  }
}

// Splits the editor's sections into whole sections and cells by row; a cell
// without row or column is refused.
void SortEditorSections(
    const DocumentData& data, std::vector<std::shared_ptr<Section>>* edited,
    std::map<std::string, std::vector<const Section*>>* rows) {
  for (const Section& section : data.sections()) {
    if (ID::Type(section.id()) != proto::id::CELL_SECTION) {
      edited->push_back(std::make_shared<Section>(section));
      continue;
    }
    const std::string row = CellRowId(section);
    if (row.empty() || GetColId(section).empty()) {
      LogRefusedSection(section, "cell without row or column");
      continue;
    }
    (*rows)[row].push_back(&section);
  }
}

// The raw pointers of owned objects, as the core write takes them.
template <typename T, typename Owner>
std::vector<const T*> Pointers(const std::vector<Owner>& owners) {
  std::vector<const T*> out;
  out.reserve(owners.size());
  for (const Owner& owner : owners) out.push_back(owner.get());
  return out;
}

}  // namespace

bool Storage::UpdateFromEditor(const std::string& thread_id,
                               const std::string& document_id,
                               const DocumentData& data, Changes* changes,
                               const std::vector<std::string>& section_ids,
                               const proto::rollouts::RolloutState& rollouts) {
  MutexLock lock(&mutex_);
  std::vector<std::shared_ptr<Section>> edited;
  std::map<std::string, std::vector<const Section*>> rows;
  SortEditorSections(data, &edited, &rows);
  if (rollouts.syncer_position_path_update()) {
    std::vector<std::shared_ptr<Section>> loaded;
    AddPositionUpdates(section_ids, &edited, &loaded);
  }
  // The merged copies live until the write has run its after-commit work.
  std::vector<std::unique_ptr<Object>> writes;
  if (!MergeEditedSections(thread_id, document_id, edited, &writes)) {
    return false;
  }
  std::vector<std::shared_ptr<CellChunk>> chunks;
  for (const auto& [row, cells] : rows) {
    if (!UpdateRowFromEditor(thread_id, document_id, row, cells, &chunks)) {
      return false;
    }
  }
  if (writes.empty() && chunks.empty()) return true;

  std::unique_ptr<Thread> thread = BumpInbox(thread_id);
  if (thread != nullptr) writes.push_back(std::move(thread));
  db::WriteBatch batch;
  return WriteLocked(Pointers<Object>(writes), Pointers<CellChunk>(chunks),
                     &batch, changes);
}

bool Storage::MergeEditedSections(
    const std::string& thread_id, const std::string& document_id,
    const std::vector<std::shared_ptr<Section>>& edited,
    std::vector<std::unique_ptr<Object>>* writes) {
  // By the editor's id, so that a section sent twice in one update keeps
  // both edits.
  std::map<std::string, Section*> merged;
  for (const std::shared_ptr<Section>& section : edited) {
    if (ID::Type(section->id()) != proto::id::SECTION) {
      LogRefusedSection(*section, "wrong id type");
      continue;
    }
    Section input = *section;
    auto seen = merged.find(section->id());
    if (seen != merged.end()) {
      MergeEditorSections(thread_id, document_id, &input, seen->second,
                          /*found=*/true, /*is_cell=*/false);
      continue;
    }
    auto stored = std::make_unique<Section>();
    const ReadResult read =
        ReadObject(section->id(), stored.get(), /*follow_temp_ids=*/true);
    if (read == ReadResult::kFailed) {
      // Merging into a copy that could not be read would lose its fields.
      LOG(ERROR) << "Editor update of " << document_id << " failed: section "
                 << section->id() << " unreadable";
      return false;
    }
    if (read == ReadResult::kAbsent) stored->Clear();
    if (!MergeEditorSections(thread_id, document_id, &input, stored.get(),
                             read == ReadResult::kFound, /*is_cell=*/false)) {
      continue;
    }
    merged[section->id()] = stored.get();
    writes->push_back(std::move(stored));
  }
  return true;
}

bool Storage::MergeEditorSections(const std::string& thread_id,
                                  const std::string& document_id,
                                  Section* input, Section* local, bool found,
                                  bool is_cell) {
  input->clear_dirty();
  input->clear_pending();
  ReconcileSequence(*local, input);

  const google::protobuf::Reflection* reflection = input->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*input, &fields);
  std::vector<const FieldDescriptor*> edits;
  for (const FieldDescriptor* field : fields) {
    if (!IsSkippableField(field->number())) edits.push_back(field);
  }
  if (edits.empty() && found) return false;

  // The stored section is left untouched unless the merge can be stored.
  const std::string& id = local->id().empty() ? input->id() : local->id();
  if (const char* problem = MergedSectionProblem(
          id, local->dirty_size() > 0 || !edits.empty(), is_cell)) {
    LogRefusedSection(*input, problem);
    return false;
  }

  for (const FieldDescriptor* field : edits) {
    if (std::find(local->dirty().begin(), local->dirty().end(),
                  field->number()) == local->dirty().end()) {
      local->add_dirty(field->number());
    }
    // The editor's value replaces the stored one whole: messages are not
    // merged field by field, and lists are not appended to.
    if (field->is_repeated() ||
        field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      reflection->ClearField(local, field);
    }
  }
  if (!local->id().empty()) input->clear_id();
  local->MergeFrom(*input);
  local->set_merged_state(MergedState::LOCAL);
  const int64_t now = clock_->NowMicros();
  if (!found) {
    local->clear_sequence();
    if (!is_cell) {
      local->set_thread_id(thread_id);
      local->set_document_id(document_id);
    }
    local->set_created_usec(now);
  }
  local->set_updated_usec(now);
  return true;
}

bool Storage::UpdateRowFromEditor(
    const std::string& thread_id, const std::string& document_id,
    const std::string& row_id, const std::vector<const Section*>& cells,
    std::vector<std::shared_ptr<CellChunk>>* chunks) {
  // Server column id -> the temp id the editor still names it by.
  std::map<std::string, std::string> columns;
  for (const Section* cell : cells) {
    const std::string column = GetColId(*cell);
    if (!ID::IsTempId(column)) continue;
    std::string server_id;
    const db::Status status =
        db_->Get(db::ReadOptions(), kTempIdPrefix + column, &server_id);
    if (status.ok()) {
      columns[server_id] = column;
    } else if (!status.IsNotFound()) {
      LOG(ERROR) << "Editor update of row " << row_id
                 << " failed: DB read error: " << status.ToString();
      return false;
    }
  }

  bool changed = false;
  std::set<std::string> refused;  // new cells that were not merged
  const bool read = UpdateRowFromSource(
      thread_id, document_id, /*container_id=*/"", row_id, cells, columns,
      [&](const Section& incoming, Section* cell) {
        Section input = incoming;
        if (MergeEditorSections(thread_id, document_id, &input, cell,
                                /*found=*/true, /*is_cell=*/true)) {
          changed = true;
        }
      },
      [&](const Section& incoming, Section* cell) {
        Section input = incoming;
        if (MergeEditorSections(thread_id, document_id, &input, cell,
                                /*found=*/false, /*is_cell=*/true)) {
          changed = true;
        } else {
          refused.insert(GetColId(incoming));
        }
      },
      [&](CellChunk* chunk) {
        if (!changed) return;
        // A refused new cell leaves no empty cell behind in the row.
        auto* row_cells = chunk->mutable_rows(0)->mutable_cells();
        row_cells->erase(
            std::remove_if(row_cells->begin(), row_cells->end(),
                           [&](const CellChunk::Cell& cell) {
                             return cell.cell_section().id().empty() &&
                                    refused.count(cell.col_id()) > 0;
                           }),
            row_cells->end());
        chunks->push_back(std::make_shared<CellChunk>(*chunk));
      },
      /*follow_temp_ids=*/true);
  return read;
}

void Storage::AddPositionUpdates(
    const std::vector<std::string>& section_ids,
    std::vector<std::shared_ptr<Section>>* edited,
    std::vector<std::shared_ptr<Section>>* loaded) {
  std::map<std::string, std::shared_ptr<Section>> known;
  for (const std::string& id : section_ids) {
    auto section = std::make_shared<Section>();
    if (!Read(id, section.get(), /*follow_temp_ids=*/true)) {
      LOG(ERROR) << "Cannot read section " << id;
      continue;
    }
    loaded->push_back(section);
    known[id] = std::move(section);
  }

  std::set<std::string> changed_containers;
  std::set<const Section*> edited_stored;
  for (const std::shared_ptr<Section>& section : *edited) {
    auto it = known.find(section->id());
    if (it == known.end()) {
      known[section->id()] = section;
      continue;
    }
    Section* stored = it->second.get();
    const bool has_parents = section->parents().ids_size() > 0;
    if (IsContainerType(stored->type())) {
      changed_containers.insert(has_parents ? section->parents().container_id()
                                            : section->id());
    }
    if (!section->position().empty()) stored->set_position(section->position());
    if (has_parents) {
      *stored->mutable_parents()->mutable_ids() = section->parents().ids();
    }
    edited_stored.insert(stored);
  }

  // Paths come from the registered copy: the stored section with the
  // editor's position and parents, so that an edit that does not send them
  // keeps the stored ones.
  for (const std::shared_ptr<Section>& section : *edited) {
    section->set_position_path(
        Editor::GetPositionPath(known[section->id()].get(), known));
  }
  for (const std::shared_ptr<Section>& section : *loaded) {
    if (edited_stored.count(section.get()) > 0 ||
        section->parents().ids_size() == 0 ||
        changed_containers.count(section->parents().container_id()) == 0) {
      continue;
    }
    auto update = std::make_shared<Section>();
    update->set_id(section->id());
    update->set_sequence(section->sequence());
    update->set_position_path(Editor::GetPositionPath(section.get(), known));
    edited->push_back(std::move(update));
  }
}

std::unique_ptr<Thread> Storage::BumpInbox(const std::string& thread_id) {
  if (ID::Type(thread_id) != proto::id::THREAD) return nullptr;
  auto thread = std::make_unique<Thread>();
  if (!Read(thread_id, thread.get(), /*follow_temp_ids=*/true)) {
    return nullptr;
  }
  const int64_t now = clock_->NowMicros();
  if (!thread->personal() || thread->inbox_position() >= now - kInboxBumpMicros) {
    return nullptr;
  }
  thread->set_inbox_position(now);
  if (std::find(thread->dirty().begin(), thread->dirty().end(),
                Thread::kInboxPositionFieldNumber) == thread->dirty().end()) {
    thread->add_dirty(Thread::kInboxPositionFieldNumber);
  }
  return thread;
}

}  // namespace syncer

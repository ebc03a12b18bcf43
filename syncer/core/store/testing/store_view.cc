/*
 * Walks the whole database once and sorts each record by its key prefix into the maps and sets of
 * a StoreView. Object and chunk records are parsed and checked against their own keys, and those
 * that disagree go to the malformed list; markers, renames and checksums are taken from their keys
 * and values without further checks. Records under other prefixes, such as "index/", are passed
 * over.
 */
#include "syncer/core/store/testing/store_view.h"

#include "gtest/gtest.h"
#include "id.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/type.h"
#include "syncer/db/scan.h"

namespace syncer::testing {
namespace {

// Read by number through reflection, so that one function serves objects and cell sections alike.
constexpr int kDirtyField = 4;
constexpr int kPendingField = 5;
// Types from this one on have no type character.
constexpr int kFirstTypeWithoutCharacter = 62;

// A message without the field adds nothing. One that has it must declare it as repeated int32,
// since reflection aborts on any other kind.
void AddInts(const Object& object, int number, std::set<int>* out) {
  const auto* field = object.GetDescriptor()->FindFieldByNumber(number);
  if (field == nullptr) return;
  const int size = object.GetReflection()->FieldSize(object, field);
  for (int i = 0; i < size; ++i) {
    out->insert(object.GetReflection()->GetRepeatedInt32(object, field, i));
  }
}

// "object/" + type character + "/" + id; the CRM records' longer prefixes
// read as malformed.
void AddObject(const std::string& key, const std::string& data,
               StoreView* view) {
  // "object/" fills positions 0 to 6, the type character is at 7, the second slash at 8 and the id
  // starts at 9. A key of nine characters or fewer gives an empty id, which also keeps the later
  // reads of key[7] and key[8] in range.
  constexpr size_t kIdStart = 9;
  const std::string id = key.size() > kIdStart ? key.substr(kIdStart) : "";
  const proto::id::Type type = ID::Type(id);
  std::unique_ptr<Object> object;
  if (!id.empty() && key[8] == '/' && proto::id::Type_IsValid(type) &&
      type < kFirstTypeWithoutCharacter && key[7] == ID::CharFromType(type)) {
    object = Type::Get(type)->CreateObject();
  }
  // CreateObject may return null, so that is tested before parsing. The id inside the record must
  // also equal the one in the key.
  if (object == nullptr || !object->ParseFromString(data) ||
      Type::Get(type)->id(*object) != id) {
    view->malformed.push_back(key);
    return;
  }
  view->objects[id] = std::move(object);
}

// "chunk/" + thread id + "/" + the id of the chunk's first row.
void AddChunk(const std::string& key, const std::string& data,
              StoreView* view) {
  CellChunk chunk;
  // The rest of "chunk/T/R" is "T/R", split at its first slash into thread "T" and first row "R".
  const std::string rest = key.substr(6);
  const size_t slash = rest.find('/');
  if (!chunk.ParseFromString(data) || slash == std::string::npos ||
      chunk.rows_size() == 0 || chunk.thread_id() != rest.substr(0, slash) ||
      chunk.rows(0).row_id() != rest.substr(slash + 1)) {
    view->malformed.push_back(key);
    return;
  }
  for (const CellChunk::Row& row : chunk.rows()) {
    for (const CellChunk::Cell& cell : row.cells()) {
      const Section& section = cell.cell_section();
      // A cell of the wrong type, or one already seen in this or another chunk, is listed as
      // malformed; the first copy stays and the chunk's other cells are still read.
      if (ID::Type(section.id()) != proto::id::CELL_SECTION ||
          view->cells.count(section.id()) > 0) {
        view->malformed.push_back(key + " cell " + section.id());
        continue;
      }
      view->cells[section.id()] = section;
      view->cell_threads[section.id()] = chunk.thread_id();
      if (!UnsavedFields(section).empty()) view->chunks_with_edits.insert(rest);
    }
  }
}

}  // namespace

// The union of both lists: dirty 2, 3 and pending 3, 7 give {2, 3, 7}.
std::set<int> UnsavedFields(const Object& object) {
  std::set<int> out;
  AddInts(object, kDirtyField, &out);
  AddInts(object, kPendingField, &out);
  return out;
}

StoreView StoreView::Read(db::DB* db) {
  StoreView view;
  // The empty prefix matches every key. Each substr below skips the length of its prefix, such as
  // 16 for "checksum/object/".
  const db::Status status = ScanPrefix(
      db, "", /*fill_cache=*/true,
      [&](const db::Slice& key_slice, const db::Slice& value) {
        const std::string key = key_slice.ToString();
        const std::string data = value.ToString();
        if (key.starts_with("object/")) {
          AddObject(key, data, &view);
        } else if (key.starts_with("chunk/")) {
          AddChunk(key, data, &view);
        } else if (key.starts_with("dirty/")) {
          view.dirty_markers.insert(key.substr(6));
        } else if (key.starts_with("dchunk/")) {
          view.chunk_markers.insert(key.substr(7));
        } else if (key.starts_with("tempid/")) {
          view.temp_ids[key.substr(7)] = data;
        } else if (key.starts_with("checksum/object/")) {
          view.checksums.insert(key.substr(16));
        }
        return true;
      });
  // Not fatal: after a failed walk the caller still gets what was read before the failure.
  EXPECT_TRUE(status.ok()) << status.ToString();
  return view;
}

// Looks among objects only, so a cell's id gives null although Has() is true for it. The pointer
// lasts as long as some view holds the object.
const Object* StoreView::Find(const std::string& id) const {
  auto it = objects.find(id);
  return it == objects.end() ? nullptr : it->second.get();
}

}  // namespace syncer::testing

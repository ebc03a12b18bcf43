// Storage: the order of the local edits of unsaved objects. A temp twin and
// the server copy made from it can both hold an unsaved edit of one field;
// which was written last decides what the rename onto the server copy keeps
// and what goes up again, also after a restart. So the order is the value
// of the object's dirty marker, written in the edit's own batch (it goes
// with the marker, and costs no record of its own), and read back once per
// Storage, at the first moment it is needed.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "syncer/core/base/log.h"
#include "syncer/core/store/storage.h"
#include "syncer/db/scan.h"

namespace syncer {
namespace {

constexpr char kDirtyMarkerPrefix[] = "dirty/";

void PutVarint(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

bool GetVarint(const char** at, const char* end, uint64_t* value) {
  uint64_t result = 0;
  for (int shift = 0; shift < 64 && *at < end; shift += 7) {
    const uint8_t byte = static_cast<uint8_t>(*(*at)++);
    result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

std::string EncodeEditSerials(
    const std::vector<std::pair<int32_t, uint64_t>>& serials) {
  std::string out;
  for (const auto& [field, serial] : serials) {
    PutVarint(static_cast<uint32_t>(field), &out);
    PutVarint(serial, &out);
  }
  return out;
}

bool DecodeEditSerials(const db::Slice& value,
                       std::vector<std::pair<int32_t, uint64_t>>* serials) {
  const char* at = value.data();
  const char* const end = at + value.size();
  while (at < end) {
    uint64_t field = 0;
    uint64_t serial = 0;
    if (!GetVarint(&at, end, &field) || !GetVarint(&at, end, &serial) ||
        field == 0 || field > INT32_MAX || serial == 0) {
      return false;
    }
    serials->emplace_back(static_cast<int32_t>(field), serial);
  }
  return true;
}

}  // namespace

bool Storage::LoadEditOrder() {
  if (edit_order_loaded_) return true;
  const size_t prefix = sizeof(kDirtyMarkerPrefix) - 1;
  const db::Status status = ScanPrefix(
      db_, kDirtyMarkerPrefix, /*fill_cache=*/true,
      [&](const db::Slice& key, const db::Slice& value) {
        if (value.empty()) return true;  // no order known
        EditSerials serials;
        if (!DecodeEditSerials(value, &serials)) {
          // Without it the server copy's value stays, as for an old store.
          ReportUnparsable(key.ToString(), "edit order");
          return true;
        }
        for (const auto& [field, serial] : serials) {
          last_edit_serial_ = std::max(last_edit_serial_, serial);
        }
        edit_serials_[EditKey(std::string(key.data() + prefix,
                                          key.size() - prefix))] =
            std::move(serials);
        return true;
      });
  if (!status.ok()) {
    LOG(ERROR) << "Could not read the order of local edits: "
               << status.ToString();
    edit_serials_.clear();
    return false;
  }
  edit_order_loaded_ = true;
  return true;
}

bool Storage::NoteEditOrder(
    const std::string& id, std::vector<int32_t> fields,
    std::vector<std::pair<uint64_t, std::vector<int32_t>>>* edits,
    std::string* marker) {
  if (!LoadEditOrder()) {
    LOG(ERROR) << "Write of " << id << " failed: the order of its edits "
               << "is unreadable";
    return false;
  }
  const uint64_t key = EditKey(id);
  // The serials NoteLocalEdits gives once the batch is committed.
  const auto serial_of = [this](size_t edit) {
    return last_edit_serial_ + edit + 1;
  };
  const uint64_t serial = serial_of(edits->size());
  const auto noted = edit_serials_.find(key);
  const bool again = std::any_of(
      edits->begin(), edits->end(),
      [key](const auto& edit) { return edit.first == key; });
  marker->clear();
  if (!again) {
    // The common edit: the noted order with this edit's fields raised.
    if (noted != edit_serials_.end()) {
      for (const auto& [field, old] : noted->second) {
        const bool edited =
            std::find(fields.begin(), fields.end(), field) != fields.end();
        PutVarint(static_cast<uint32_t>(field), marker);
        PutVarint(edited ? serial : old, marker);
      }
    }
    for (auto field = fields.begin(); field != fields.end(); ++field) {
      const bool listed =
          std::find(fields.begin(), field, *field) != field ||
          (noted != edit_serials_.end() &&
           std::any_of(noted->second.begin(), noted->second.end(),
                       [&](const auto& e) { return e.first == *field; }));
      if (listed) continue;
      PutVarint(static_cast<uint32_t>(*field), marker);
      PutVarint(serial, marker);
    }
  } else {
    // The same object twice in one write.
    EditSerials serials;
    if (noted != edit_serials_.end()) serials = noted->second;
    for (size_t i = 0; i < edits->size(); ++i) {
      if ((*edits)[i].first != key) continue;
      for (int32_t field : (*edits)[i].second) {
        SetEditSerial(&serials, field, serial_of(i));
      }
    }
    for (int32_t field : fields) SetEditSerial(&serials, field, serial);
    *marker = EncodeEditSerials(serials);
  }
  edits->emplace_back(key, std::move(fields));
  return true;
}

std::string Storage::EditOrderMarker(const std::string& id) {
  if (!LoadEditOrder()) return std::string();  // logged; the order is lost
  if (edit_serials_.empty()) return std::string();
  const auto noted = edit_serials_.find(EditKey(id));
  return noted == edit_serials_.end() ? std::string()
                                      : EncodeEditSerials(noted->second);
}

void Storage::DropEditOrder(const std::string& id) {
  if (edit_serials_.empty()) return;
  const uint64_t key = EditKey(id);
  if (edit_serials_.find(key) == edit_serials_.end()) return;
  write_state_->AfterCommit([this, key] { edit_serials_.erase(key); });
}

void Storage::MoveEditOrder(const std::string& from, const std::string& to) {
  if (!LoadEditOrder()) return;  // logged; the server copy's order stays
  const auto moved = edit_serials_.find(EditKey(from));
  if (moved == edit_serials_.end()) return;
  // At once, so that the server copy's marker, written next in the same
  // batch, carries it.
  EditSerials& serials = edit_serials_[EditKey(to)];
  for (const auto& [field, serial] : moved->second) {
    SetEditSerial(&serials, field, serial);
  }
}

}  // namespace syncer

#include "syncer/core/search/autocomplete_word_table.h"

#include <functional>
#include <utility>

#include "syncer/core/search/autocomplete_indexes.h"

namespace syncer {
namespace autocomplete_internal {

namespace {
constexpr size_t kInitialSlots = 64;
}  // namespace

WordTable::WordTable() : slots_(kInitialSlots), mask_(kInitialSlots - 1) {}

uint64_t WordTable::Hash(std::string_view word) {
  // Never 0, which marks an empty slot.
  return std::hash<std::string_view>()(word) | 1;
}

bool WordTable::Find(std::string_view word, uint64_t hash,
                     WordMap::iterator* out) const {
  const uint64_t head = HeadKey(word);
  for (size_t i = Home(hash);; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.hash == 0) return false;
    if (slot.hash == hash && slot.size == word.size() && slot.head == head &&
        (word.size() <= 8 || slot.it->first == word)) {
      *out = slot.it;
      return true;
    }
  }
}

void WordTable::Insert(WordMap::iterator it) {
  // At most half full, so probes stay short and always end.
  if (2 * (size_ + 1) > slots_.size()) Grow();
  const uint64_t hash = Hash(it->first);
  size_t i = Home(hash);
  while (slots_[i].hash != 0) i = (i + 1) & mask_;
  slots_[i] = Slot{hash, HeadKey(it->first), it->first.size(), it};
  ++size_;
}

void WordTable::Erase(std::string_view word) {
  const uint64_t hash = Hash(word);
  size_t i = Home(hash);
  while (true) {
    if (slots_[i].hash == 0) return;
    if (slots_[i].hash == hash && slots_[i].it->first == word) break;
    i = (i + 1) & mask_;
  }
  // Backward shift: pull each later member of the run into the hole unless
  // its home lies cyclically after the hole, so no lookup meets a gap
  // before its word.
  size_t hole = i;
  for (size_t j = (hole + 1) & mask_; slots_[j].hash != 0;
       j = (j + 1) & mask_) {
    const size_t home = Home(slots_[j].hash);
    const size_t from_home_to_j = (j - home) & mask_;
    const size_t from_hole_to_j = (j - hole) & mask_;
    if (from_home_to_j >= from_hole_to_j) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = Slot();
  --size_;
}

void WordTable::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot());
  mask_ = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.hash == 0) continue;
    size_t i = Home(slot.hash);
    while (slots_[i].hash != 0) i = (i + 1) & mask_;
    slots_[i] = slot;
  }
}

}  // namespace autocomplete_internal
}  // namespace syncer

/*
 * Looks up a field by binary search, relying on ascending numbers; comparing in 64 bits keeps an
 * oversized array position from wrapping onto a real field.
 */
#include "proto/pblite/message_table.h"

namespace pblite {

const FieldEntry* FindField(const MessageTable& table, uint64_t number) {
  uint32_t low = 0;
  uint32_t high = table.field_count;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    const uint32_t candidate = table.fields[mid].number;
    if (candidate == number) return &table.fields[mid];
    if (candidate < number) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return nullptr;
}

}  // namespace pblite

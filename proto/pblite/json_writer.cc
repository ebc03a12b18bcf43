/*
 * Turns raw bytes, strings and gaps between fields into JSON text inside buffers lent by a
 * zero-copy stream. All text passes through JsonOutput::Write, which fills the current buffer and
 * asks for the next when it is full. A refused buffer is remembered in the output, so later writes
 * fail too and callers can stop at the first false. The stream holds the exact text only after the
 * output is destroyed, because the last buffer's tail is given back then.
 */
#include "proto/pblite/json_writer.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <cstring>

namespace pblite {

JsonOutput::JsonOutput(google::protobuf::io::ZeroCopyOutputStream* stream)
    : stream_(stream) {}

JsonOutput::~JsonOutput() {
  // Both pointers are null before the first write and after a refusal, so BackUp only ever follows
  // a successful Next.
  if (end_ > pos_) stream_->BackUp(static_cast<int>(end_ - pos_));
}

bool JsonOutput::Write(const char* data, size_t size) {
  while (size > 0) {
    if (failed_) return false;
    if (pos_ == end_) {
      void* buffer;
      int buffer_size;
      if (!stream_->Next(&buffer, &buffer_size)) {
        failed_ = true;
        pos_ = end_ = nullptr;
        return false;
      }
      pos_ = static_cast<char*>(buffer);
      end_ = pos_ + buffer_size;
      // The stream may lend an empty buffer, so the space is tested again before copying.
      continue;
    }
    const size_t n = std::min(size, static_cast<size_t>(end_ - pos_));
    std::memcpy(pos_, data, n);
    pos_ += n;
    data += n;
    size -= n;
  }
  return !failed_;
}

bool WriteRaw(JsonOutput* output, const char* data, size_t size) {
  return output->Write(data, size);
}

bool WriteString(JsonOutput* output, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (!WriteRaw(output, "\"", 1)) return false;
  const char* data = value.data();
  const size_t size = value.size();
  // Plain bytes are not written one by one: data[run_start, i) is the text still owed, flushed
  // when an escape or the end comes. For a"b the run a goes out, then the escape, then the run b.
  size_t run_start = 0;
  size_t i = 0;
  while (i < size) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    size_t length = 1;  // Bytes of the sequence that starts at i.
    char escape[7];
    size_t escape_size = 0;
    if (c >= 0x80) {
      if ((c & 0xE0) == 0xC0) {
        length = 2;
      } else if ((c & 0xF0) == 0xE0) {
        length = 3;
      } else if ((c & 0xF8) == 0xF0) {
        length = 4;
      } else {
        length = 0;
      }
      if (length == 0 || size - i < length) {
        WriteRaw(output, data + run_start, i - run_start);
        return false;
      }
      // The length check above has already proved that bytes i + 1 and i + 2 exist, since 0xE2
      // leads a three-byte sequence.
      if (c == 0xE2 && static_cast<unsigned char>(data[i + 1]) == 0x80 &&
          (data[i + 2] == '\xA8' || data[i + 2] == '\xA9')) {
        // U+2028 and U+2029 end lines in script source.
        std::memcpy(escape, data[i + 2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
        escape_size = 6;
      }
    } else if (c == '"' || c == '\\') {
      escape[0] = '\\';
      escape[1] = static_cast<char>(c);
      escape_size = 2;
    } else {
      const char* named = nullptr;
      switch (c) {
        case '\b':
          named = "\\b";
          break;
        case '\t':
          named = "\\t";
          break;
        case '\n':
          named = "\\n";
          break;
        case '\f':
          named = "\\f";
          break;
        case '\r':
          named = "\\r";
          break;
      }
      if (named != nullptr) {
        std::memcpy(escape, named, 2);
        escape_size = 2;
      } else {
        std::memcpy(escape, "\\u00", 4);
        escape[4] = kHex[c >> 4];
        escape[5] = kHex[c & 0xF];
        escape_size = 6;
      }
    }
    if (escape_size == 0) {
      i += length;  // A multi-byte sequence, copied unchanged.
      continue;
    }
    if (!WriteRaw(output, data + run_start, i - run_start) ||
        !WriteRaw(output, escape, escape_size)) {
      return false;
    }
    i += length;
    run_start = i;
  }
  return WriteRaw(output, data + run_start, size - run_start) &&
         WriteRaw(output, "\"", 1);
}

// Needs *next <= number. From *next = 0, field 2 gives "null,null," and leaves *next at 3; field 3
// then gets only its comma.
bool WritePbLiteNullEntries(JsonOutput* output, uint32_t* next,
                            uint32_t number) {
  for (; *next < number; ++*next) {
    if (*next == 0) {
      if (!WriteRaw(output, "null", 4)) return false;
    } else if (!WriteRaw(output, ",null", 5)) {
      return false;
    }
  }
  *next = number + 1;
  return WriteRaw(output, ",", 1);
}

}  // namespace pblite

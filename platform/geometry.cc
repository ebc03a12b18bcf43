/*
 * Writes a rectangle as text and reads it back, as in "{{1, 2}, {3.5, 4}}" for origin 1, 2 and
 * size 3.5 by 4. Reading allows extra blanks between the parts but is otherwise strict.
 */
#include "platform/geometry.h"

#include <charconv>

namespace platform {
namespace {

// The C library's number functions follow the user's locale once the
// toolkit has set it; the text form must not.
std::string FormatNumber(double value) {
  char buffer[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, such
  // as "0.1", and that fits well within 64 bytes.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// Reads one number at `*pos`, skipping blanks before it.
bool ReadNumber(std::string_view text, size_t* pos, double* value) {
  while (*pos < text.size() && text[*pos] == ' ') ++*pos;
  const char* begin = text.data() + *pos;
  // from_chars skips no blanks itself, hence the loop above. It takes a minus sign but no plus,
  // and a number out of range fails.
  const auto result = std::from_chars(begin, text.data() + text.size(), *value);
  if (result.ec != std::errc()) return false;
  *pos += static_cast<size_t>(result.ptr - begin);
  return true;
}

bool Expect(std::string_view text, size_t* pos, char c) {
  while (*pos < text.size() && text[*pos] == ' ') ++*pos;
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

std::string RectToString(const Rect& rect) {
  return "{{" + FormatNumber(rect.x()) + ", " + FormatNumber(rect.y()) +
         "}, {" + FormatNumber(rect.width()) + ", " +
         FormatNumber(rect.height()) + "}}";
}

std::optional<Rect> RectFromString(std::string_view text) {
  Rect rect;
  size_t pos = 0;
  // The operands run left to right on one shared `pos`, and the first mismatch ends the chain.
  if (!Expect(text, &pos, '{') || !Expect(text, &pos, '{') ||
      !ReadNumber(text, &pos, &rect.origin.x) || !Expect(text, &pos, ',') ||
      !ReadNumber(text, &pos, &rect.origin.y) || !Expect(text, &pos, '}') ||
      !Expect(text, &pos, ',') || !Expect(text, &pos, '{') ||
      !ReadNumber(text, &pos, &rect.size.width) || !Expect(text, &pos, ',') ||
      !ReadNumber(text, &pos, &rect.size.height) || !Expect(text, &pos, '}') ||
      !Expect(text, &pos, '}')) {
    return std::nullopt;
  }
  while (pos < text.size() && text[pos] == ' ') ++pos;
  // Text left over, as in "{{0, 0}, {1, 1}}x", rejects the whole input.
  if (pos != text.size()) return std::nullopt;
  return rect;
}

}  // namespace platform

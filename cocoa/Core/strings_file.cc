#include "cocoa/Core/strings_file.h"

#include <cstdint>

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
  }

  bool Parse(StringsTable* table, std::string* error) {
    for (;;) {
      if (!SkipSpaceAndComments()) return Fail("unterminated comment", error);
      if (pos_ == text_.size()) return true;
      std::string key, value;
      if (!ReadQuoted(&key)) return Fail("expected a quoted key", error);
      if (!SkipSpaceAndComments() || !Take('=')) {
        return Fail("expected \"=\"", error);
      }
      if (!SkipSpaceAndComments() || !ReadQuoted(&value)) {
        return Fail("expected a quoted value", error);
      }
      if (!SkipSpaceAndComments() || !Take(';')) {
        return Fail("expected \";\"", error);
      }
      table->insert_or_assign(std::move(key), std::move(value));
    }
  }

 private:
  bool Fail(const char* what, std::string* error) {
    int line = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') ++line;
    }
    *error = std::string(what) + " on line " + std::to_string(line);
    return false;
  }

  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // False only for a comment that never ends.
  bool SkipSpaceAndComments() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        const size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(pos_, 2) == "/*") {
        const size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return false;
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool ReadHex4(uint32_t* unit) {
    if (pos_ + 4 > text_.size()) return false;
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      *unit = *unit * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  }

  static void AppendUtf8(uint32_t code, std::string* out) {
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | (code >> 6));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | (code >> 12));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (code >> 18));
      *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // \UXXXX, and a second one when the first is a high surrogate.
  bool ReadUnicodeEscape(std::string* out) {
    uint32_t unit;
    if (!ReadHex4(&unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      uint32_t low;
      if (text_.substr(pos_, 2) != "\\U" && text_.substr(pos_, 2) != "\\u") {
        return false;
      }
      pos_ += 2;
      if (!ReadHex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(unit, out);
    return true;
  }

  bool ReadQuoted(std::string* out) {
    if (!Take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (pos_ == text_.size()) return false;
      const char escaped = text_[pos_++];
      switch (escaped) {
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case '"':
        case '\\':
        case '\'':
          *out += escaped;
          break;
        case 'U':
        case 'u':
          if (!ReadUnicodeEscape(out)) return false;
          break;
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

bool StringsFile::Parse(std::string_view text, StringsTable* table,
                        std::string* error) {
  table->clear();
  if (Parser(text).Parse(table, error)) return true;
  table->clear();
  return false;
}

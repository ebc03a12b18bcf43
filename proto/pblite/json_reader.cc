/*
 * Reads array-form text from a flat buffer or a zero-copy stream. JsonInput supplies the bytes:
 * Peek makes a number of them contiguous, even across stream blocks, and Skip consumes them. On
 * top of it ReadToken classifies what comes next by its first character, ReadPbLiteNextTag finds
 * the next present element and its position, and ReadString and the number readers take in the
 * value. No whitespace is skipped, so a blank between tokens is an error.
 */
#include "proto/pblite/json_reader.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <algorithm>
#include <cstring>

namespace pblite {

JsonInput::JsonInput(const char* data, size_t size)
    : pos_(data), end_(data + size) {}

JsonInput::JsonInput(google::protobuf::io::ZeroCopyInputStream* stream)
    : stream_(stream) {}

JsonInput::~JsonInput() {
  // After a failed Next() the stream takes no BackUp(); it is at its end.
  if (stream_ == nullptr || stream_ended_) return;
  // Only bytes of the stream's last block can be returned; unread bytes copied
  // from an earlier block are lookahead past the text and are dropped.
  size_t unread = available();
  if (in_spill_) {
    // The spill's tail came from the current block and directly precedes the block's unread part.
    // With 6 unread spill bytes, 4 of them from this block, and 10 more in the block, 14 go back
    // and 2 are dropped.
    unread = static_cast<size_t>(block_end_ - block_pos_) +
             std::min(unread, spill_from_block_);
  }
  if (unread > 0) stream_->BackUp(static_cast<int>(unread));
}

bool JsonInput::NextBlock() {
  const void* data;
  int size;
  // A stream may hand out empty blocks without being at its end, so these are passed over.
  while (stream_->Next(&data, &size)) {
    if (size > 0) {
      pos_ = static_cast<const char*>(data);
      end_ = pos_ + size;
      return true;
    }
  }
  stream_ended_ = true;
  return false;
}

// Returns n, or less only when the input ends first. For n = 4 with "nu" ending one block and
// "ll,1" starting the next, spill_ becomes "null" and block_pos_ points at the comma. n must fit
// in spill_; the largest request made below is 8.
size_t JsonInput::Peek(size_t n) {
  if (available() >= n || stream_ == nullptr) return std::min(n, available());
  if (!in_spill_ && available() == 0) {
    if (!NextBlock()) return 0;
    if (available() >= n) return n;
  }
  // Copy the readable bytes and the next ones into spill_ so that n bytes are
  // contiguous; the block's remainder is read once spill_ is used up.
  size_t have = available();
  size_t from_block;
  if (in_spill_) {
    from_block = std::min(have, spill_from_block_);
  } else {
    // The whole remainder of the block is about to be copied, so nothing of it is left to read
    // from the block itself.
    block_pos_ = block_end_ = end_;
    from_block = have;
  }
  // memmove, since pos_ may already point into spill_ and the ranges overlap.
  std::memmove(spill_, pos_, have);
  while (have < n) {
    if (block_pos_ == block_end_) {
      if (!NextBlock()) break;
      block_pos_ = pos_;
      block_end_ = end_;
      // Bytes copied so far now belong to an earlier block and can no longer be backed up.
      from_block = 0;
    }
    const size_t take =
        std::min(n - have, static_cast<size_t>(block_end_ - block_pos_));
    std::memcpy(spill_ + have, block_pos_, take);
    block_pos_ += take;
    have += take;
    from_block += take;
  }
  pos_ = spill_;
  end_ = spill_ + have;
  in_spill_ = true;
  spill_from_block_ = from_block;
  return std::min(n, have);
}

// The caller must have seen at least n bytes through Peek or available(); nothing is checked here.
void JsonInput::Skip(size_t n) {
  pos_ += n;
  // Once the spill is used up, reading goes on in the block just after the copied bytes.
  if (in_spill_ && pos_ == end_) {
    in_spill_ = false;
    pos_ = block_pos_;
    end_ = block_end_;
  }
}

namespace {

// Consumes the word on a match and nothing otherwise. What follows the word is left for the next
// read to judge.
Token Keyword(JsonInput* input, const char* word, size_t size, Token token) {
  if (input->Peek(size) < size || std::memcmp(input->data(), word, size) != 0) {
    return Token::kError;
  }
  input->Skip(size);
  return token;
}

Token Punctuation(JsonInput* input, bool consume, Token token) {
  if (consume) input->Skip(1);
  return token;
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The next byte, or -1 at the end of the input.
int PeekByte(JsonInput* input) {
  if (input->Peek(1) == 0) return -1;
  // The cast keeps byte 0xFF at 255; as a signed char it would look like the -1 that marks the
  // end.
  return static_cast<unsigned char>(input->data()[0]);
}

void TakeByte(JsonInput* input, std::string* text) {
  text->push_back(input->data()[0]);
  input->Skip(1);
}

// For example, 0xE9 becomes the two bytes C3 A9, and 0x20AC the three bytes E2 82 AC.
void AppendUtf8(uint32_t code_point, std::string* out) {
  // Up to 0xFFFF: a surrogate is encoded alone, as three bytes.
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

// The consume flag matters only for punctuation. Keywords are consumed whenever they match, and a
// number never is, because its first character is part of the value ReadNumber collects.
Token ReadToken(JsonInput* input, bool consume) {
  if (input->Peek(1) == 0) return Token::kEndOfInput;
  switch (input->data()[0]) {
    case '[':
      return Punctuation(input, consume, Token::kArrayBegin);
    case ']':
      return Punctuation(input, consume, Token::kArrayEnd);
    case ',':
      return Punctuation(input, consume, Token::kComma);
    case '"':
      return Punctuation(input, consume, Token::kStringBegin);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case 'I':
      return Token::kNumber;
    case 'n':
      return Keyword(input, "null", 4, Token::kNull);
    case 't':
      return Keyword(input, "true", 4, Token::kTrue);
    case 'f':
      return Keyword(input, "false", 5, Token::kFalse);
    default:
      return Token::kError;
  }
}

// Each comma advances the position and nulls are passed over: from position 1, the text null,,5
// yields position 3 and kNumber. The token found is left unread, except true and false, which
// ReadToken has already consumed. A closing bracket also stays unread.
bool ReadPbLiteNextTag(JsonInput* input, int64_t* position, Token* token) {
  for (;;) {
    const Token next = ReadToken(input, /*consume=*/false);
    switch (next) {
      case Token::kComma:
        input->Skip(1);
        ++*position;
        break;
      case Token::kNull:
        break;  // An absent element; the token reader consumed it.
      case Token::kArrayEnd:
        *position = kPbLiteEnd;
        *token = next;
        return true;
      case Token::kArrayBegin:
      case Token::kStringBegin:
      case Token::kNumber:
      case Token::kTrue:
      case Token::kFalse:
        *token = next;
        return true;
      case Token::kEndOfInput:
      case Token::kError:
        return false;
    }
  }
}

// Expects the opening quote to be consumed already, and consumes the closing one. On failure, out
// holds what was decoded before the error.
bool ReadString(JsonInput* input, std::string* out) {
  out->clear();
  for (;;) {
    if (input->Peek(1) == 0) return false;
    const char* data = input->data();
    const size_t size = input->available();
    size_t run = 0;
    while (run < size && data[run] != '"' && data[run] != '\\') ++run;
    out->append(data, run);
    // The readable bytes ran out, not the string; the next Peek fetches more.
    if (run == size) {
      input->Skip(run);
      continue;
    }
    const char stop = data[run];
    input->Skip(run);
    if (stop == '"') {
      input->Skip(1);
      return true;
    }
    // Brings the backslash and its letter together even when a block ends between them.
    if (input->Peek(2) < 2) return false;
    const char escape = input->data()[1];
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        out->push_back(escape);
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        if (input->Peek(6) < 6) return false;
        // The four characters are read as a hexadecimal number: the longest
        // run of hex digits counts, and the first must be one.
        const char* hex = input->data() + 2;
        uint32_t code_point = 0;
        int digits = 0;
        for (; digits < 4 && HexValue(hex[digits]) >= 0; ++digits) {
          code_point = code_point * 16 + HexValue(hex[digits]);
        }
        if (digits == 0) return false;
        AppendUtf8(code_point, out);
        // Covers the backslash, the u and four characters; the continue then bypasses the
        // two-character skip that serves the short escapes.
        input->Skip(6);
        continue;
      }
      default:
        return false;
    }
    input->Skip(2);
  }
}

// Copies the number's text without converting it, and leaves the character after it unread.
bool ReadNumber(JsonInput* input, std::string* text) {
  text->clear();
  int c = PeekByte(input);
  if (c == 'I') {
    if (input->Peek(8) < 8 || std::memcmp(input->data(), "Infinity", 8) != 0) {
      return false;
    }
    input->Skip(8);
    text->assign("inf");
    return true;
  }
  if (c == '-') {
    TakeByte(input, text);
    c = PeekByte(input);
  }
  if (c == '0') {
    // A leading zero stands alone: for 01 the 1 is not taken and the delimiter check at the end
    // fails.
    TakeByte(input, text);
  } else if (c >= '1' && c <= '9') {
    while (IsDigit(PeekByte(input))) TakeByte(input, text);
  } else {
    return false;
  }
  if (PeekByte(input) == '.') {
    TakeByte(input, text);
    while (IsDigit(PeekByte(input))) TakeByte(input, text);
  }
  c = PeekByte(input);
  if (c == 'e' || c == 'E') {
    TakeByte(input, text);
    c = PeekByte(input);
    if (c == '+' || c == '-') TakeByte(input, text);
    // An exponent needs at least one digit, whereas the digits after a decimal point may be
    // missing.
    if (!IsDigit(PeekByte(input))) return false;
    while (IsDigit(PeekByte(input))) TakeByte(input, text);
  }
  c = PeekByte(input);
  // A number counts only when a delimiter follows, so 12x fails, and so does a number cut off by
  // the end of input.
  return c == '"' || c == ',' || c == ']' || c == '}';
}

// For a number in quotes whose opening quote is already consumed. The quote test is needed because
// ReadNumber also accepts other delimiters, and checks none after Infinity.
bool ReadNumberFromString(JsonInput* input, std::string* text) {
  if (!ReadNumber(input, text) || PeekByte(input) != '"') return false;
  input->Skip(1);
  return true;
}

}  // namespace pblite

// Reading side of the array-form text: an input over a byte block or a
// zero-copy stream with a few bytes of lookahead, and the shared token, string
// and number readers that every message's parser uses.
//
// The input is untrusted (it arrives from the servers); every reader reports a
// malformed text as a false result. Not thread-safe: one JsonInput per parse.

#ifndef PROTO_PBLITE_JSON_READER_H_
#define PROTO_PBLITE_JSON_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace google::protobuf::io {
class ZeroCopyInputStream;
}  // namespace google::protobuf::io

namespace pblite {

class JsonInput {
 public:
  // Lookahead never exceeds this: "Infinity" is the longest peeked text.
  static constexpr size_t kMaxPeek = 8;

  // Reads the block, which must outlive the input.
  JsonInput(const char* data, size_t size);
  // Reads the stream's blocks; unread bytes of the last block go back to the
  // stream when the input is destroyed.
  explicit JsonInput(google::protobuf::io::ZeroCopyInputStream* stream);
  ~JsonInput();

  JsonInput(const JsonInput&) = delete;
  JsonInput& operator=(const JsonInput&) = delete;

  // Makes up to n <= kMaxPeek bytes readable at data(); returns how many are
  // (fewer only at the end of the input).
  size_t Peek(size_t n);
  const char* data() const { return pos_; }
  size_t available() const { return static_cast<size_t>(end_ - pos_); }
  // Consumes n <= available() bytes.
  void Skip(size_t n);

 private:
  // Makes the next block of the stream current; false at its end.
  bool NextBlock();

  google::protobuf::io::ZeroCopyInputStream* stream_ = nullptr;
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  // While the readable bytes were copied into spill_ to span a block border,
  // the rest of the stream's current block.
  bool in_spill_ = false;
  const char* block_pos_ = nullptr;
  const char* block_end_ = nullptr;
  size_t spill_from_block_ = 0;  // Bytes of spill_ taken from that block.
  bool stream_ended_ = false;
  char spill_[2 * kMaxPeek];
};

enum class Token {
  kEndOfInput,
  kArrayBegin,
  kArrayEnd,
  kComma,
  kStringBegin,
  kNumber,
  kNull,
  kTrue,
  kFalse,
  kError,
};

// Classifies the next token by its first byte. `[`, `]`, `,` and the opening
// quote are consumed only when `consume` is set; a number never is (ReadNumber
// reads it); null, true and false always are.
Token ReadToken(JsonInput* input, bool consume);

// The position counter's value when the array ended.
inline constexpr int64_t kPbLiteEnd = -1;

// Advances `position` (0 after the opening `[`) over commas and null elements
// to the next value, or sets it to kPbLiteEnd at the closing `]` (left
// unread). `token` receives the token the value starts with (true and false
// are then already consumed). False on malformed text or the end of input.
bool ReadPbLiteNextTag(JsonInput* input, int64_t* position, Token* token);

// Reads a JSON string whose opening quote was consumed, through its closing
// quote, into `out` (replaced).
bool ReadString(JsonInput* input, std::string* out);

// Reads a JSON number (or "Infinity", given as "inf") into `text`; the byte
// after it must be `"`, `,`, `]` or `}` and stays unread.
bool ReadNumber(JsonInput* input, std::string* text);

// ReadNumber between a consumed opening quote and a closing quote, which it
// consumes.
bool ReadNumberFromString(JsonInput* input, std::string* text);

}  // namespace pblite

#endif  // PROTO_PBLITE_JSON_READER_H_

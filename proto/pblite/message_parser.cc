// Parsing direction of the codec: array text -> binary -> MergePartial.

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "proto/pblite/codec.h"
#include "proto/pblite/json_reader.h"
#include "proto/pblite/wire_format.h"

namespace pblite {
namespace {

// Numbers are converted like the C formatted-input conversions: the longest
// prefix that fits the type counts ("1.5" reads 1 into an integer). Unlike
// them, a value out of the field's range fails instead of wrapping.
bool ToSigned(const std::string& text, int64_t min, int64_t max,
              int64_t* value) {
  const char* begin = text.data();
  const auto [end, error] = std::from_chars(begin, begin + text.size(), *value);
  (void)end;
  // The error is tested first because from_chars leaves the value unset when it fails. The text
  // "inf" has no digits and fails that way, while 2147483648 converts well and is stopped by a
  // 32-bit field's range.
  return error == std::errc() && *value >= min && *value <= max;
}

bool ToUnsigned(const std::string& text, uint64_t max, uint64_t* value) {
  const char* begin = text.data();
  const bool negative = !text.empty() && text[0] == '-';
  // from_chars accepts no sign for an unsigned type, so the minus is stepped over here and judged
  // after the conversion.
  if (negative) ++begin;
  const auto [end, error] =
      std::from_chars(begin, text.data() + text.size(), *value);
  (void)end;
  if (error != std::errc()) return false;
  // "-0" is 0; any other negative number does not fit.
  return (!negative || *value == 0) && *value <= max;
}

template <typename Float>
bool ToFloat(const std::string& text, Float* value) {
  char* end;
  // The C conversions set errno on a range error but do not clear it on success, so an old ERANGE
  // would make a plain infinity look like an overflow.
  errno = 0;
  if constexpr (sizeof(Float) == sizeof(float)) {
    *value = std::strtof(text.c_str(), &end);
  } else {
    *value = std::strtod(text.c_str(), &end);
  }
  // An end pointer still at the start means that no number was found.
  if (end == text.c_str()) return false;
  // Overflow fails; "Infinity" itself is a value, and underflow rounds.
  return !(errno == ERANGE && std::isinf(*value));
}

// Translates array text into protobuf's binary form in one pass, appending to out_ as values are
// read. Message, List and Value call each other along the nesting of the text. The length of a
// nested message is unknown until its closing bracket, so its start offset waits in open_ and
// CloseNested puts the length in afterwards. After a failure, Finish must run before the binary is
// used, or open messages would lack their lengths.
class TextToBinary {
 public:
  TextToBinary(JsonInput* input, bool pblite)
      : input_(input), pblite_(pblite) {}

  // Reads one array for `table` at nesting `depth` (1 for the outer one).
  bool Message(const MessageTable& table, int depth);

  // Closes the nested messages that a failure left open; returns the binary
  // form of everything read.
  const std::string& Finish();

 private:
  bool List(const FieldEntry& field, Token token, int depth);
  bool Value(const FieldEntry& field, Token token, int depth);
  bool Number(const FieldEntry& field, Token token);
  void CloseNested();

  JsonInput* const input_;
  // Chooses how a bool is spelled: 1 and 0 when set, true and false when not.
  const bool pblite_;
  std::string out_;
  std::vector<size_t> open_;  // Offsets where open nested messages begin.
  std::string text_;          // Scratch for strings and numbers.
};

// The caller has only peeked at the opening bracket, so it is consumed here. Each value's position
// in the array is its field number; an element that is not null at a position the table does not
// declare fails the parse.
bool TextToBinary::Message(const MessageTable& table, int depth) {
  if (depth > kMaxDepth) return false;
  if (ReadToken(input_, /*consume=*/true) != Token::kArrayBegin) return false;
  int64_t position = 0;
  for (;;) {
    Token token;
    if (!ReadPbLiteNextTag(input_, &position, &token)) return false;
    if (position == kPbLiteEnd) {
      input_->Skip(1);  // The `]`.
      return true;
    }
    const FieldEntry* field = FindField(table, static_cast<uint64_t>(position));
    if (field == nullptr) return false;
    if (!(field->repeated ? List(*field, token, depth)
                          : Value(*field, token, depth))) {
      return false;
    }
  }
}

// An empty list writes nothing to the binary, so it reads the same as an absent field. Elements
// are written as separate tagged records, never packed; protobuf parsers accept both forms for a
// repeated number.
bool TextToBinary::List(const FieldEntry& field, Token token, int depth) {
  if (token != Token::kArrayBegin) return false;
  input_->Skip(1);
  token = ReadToken(input_, /*consume=*/false);
  if (token == Token::kArrayEnd) {
    input_->Skip(1);
    return true;
  }
  for (;;) {
    if (!Value(field, token, depth)) return false;  // null elements included
    token = ReadToken(input_, /*consume=*/true);
    if (token == Token::kArrayEnd) return true;
    if (token != Token::kComma) return false;
    // After a comma a value must follow: in [1,] the token here is the closing bracket, which
    // Value refuses for every kind.
    token = ReadToken(input_, /*consume=*/false);
  }
}

// Reads one value (a singular field, or one element of a list) whose first
// token was peeked as `token`.
bool TextToBinary::Value(const FieldEntry& field, Token token, int depth) {
  switch (field.kind) {
    case FieldKind::kMessage:
      if (token != Token::kArrayBegin) return false;
      AppendTag(field.number, kWireLengthDelimited, &out_);
      // The offset is taken after the tag, exactly where the length must go later. If the nested
      // read fails, the entry stays in open_ for Finish to close.
      open_.push_back(out_.size());
      if (!Message(*field.message, depth + 1)) return false;
      CloseNested();
      return true;
    case FieldKind::kString:
    case FieldKind::kBytes:
      if (token != Token::kStringBegin) return false;
      input_->Skip(1);
      if (!ReadString(input_, &text_)) return false;
      // The tag is appended only once the value has been read in full. A failure then leaves no
      // half-written field in out_, which Parse still merges.
      AppendTag(field.number, kWireLengthDelimited, &out_);
      AppendVarint(text_.size(), &out_);
      out_.append(text_);
      return true;
    // This kind travels as a decimal number in quotes, unlike the other integer kinds, which are
    // bare numbers.
    case FieldKind::kFixed64: {
      if (token != Token::kStringBegin) return false;
      input_->Skip(1);
      uint64_t value;
      if (!ReadNumberFromString(input_, &text_) ||
          !ToUnsigned(text_, std::numeric_limits<uint64_t>::max(), &value)) {
        return false;
      }
      AppendTag(field.number, kWireFixed64, &out_);
      AppendFixed64(value, &out_);
      return true;
    }
    case FieldKind::kBool:
      if (!pblite_) {
        // ReadToken has already consumed the word, so the token alone carries the value.
        if (token != Token::kTrue && token != Token::kFalse) return false;
        AppendTag(field.number, kWireVarint, &out_);
        AppendVarint(token == Token::kTrue ? 1 : 0, &out_);
        return true;
      }
      // The text is compared as a whole, so 1.0 or 2 is refused rather than treated as true.
      if (token != Token::kNumber || !ReadNumber(input_, &text_) ||
          (text_ != "1" && text_ != "0")) {
        return false;
      }
      AppendTag(field.number, kWireVarint, &out_);
      AppendVarint(text_ == "1" ? 1 : 0, &out_);
      return true;
    default:
      return Number(field, token);
  }
}

// Handles the kinds written as bare numbers. Each case converts and range-checks text_ before it
// appends the tag, so a rejected number adds nothing to the binary.
bool TextToBinary::Number(const FieldEntry& field, Token token) {
  if (token != Token::kNumber || !ReadNumber(input_, &text_)) return false;
  const WireType wire_type = ElementWireType(field.kind);
  switch (field.kind) {
    case FieldKind::kInt32:
    case FieldKind::kEnum:
    case FieldKind::kInt64: {
      const bool wide = field.kind == FieldKind::kInt64;
      int64_t value;
      if (!ToSigned(text_, wide ? INT64_MIN : INT32_MIN,
                    wide ? INT64_MAX : INT32_MAX, &value)) {
        return false;
      }
      // An undeclared enum number fails the parse here instead of ending up among the message's
      // unknown fields.
      if (field.kind == FieldKind::kEnum &&
          !field.enum_is_valid(static_cast<int>(value))) {
        return false;
      }
      AppendTag(field.number, wire_type, &out_);
      // The cast keeps the sign extension, so -1 becomes 64 one bits and a ten-byte varint, which
      // is how protobuf encodes negative int32 and enum values.
      AppendVarint(static_cast<uint64_t>(value), &out_);
      return true;
    }
    case FieldKind::kUint32:
    case FieldKind::kUint64: {
      uint64_t value;
      if (!ToUnsigned(text_,
                      field.kind == FieldKind::kUint32
                          ? std::numeric_limits<uint32_t>::max()
                          : std::numeric_limits<uint64_t>::max(),
                      &value)) {
        return false;
      }
      AppendTag(field.number, wire_type, &out_);
      AppendVarint(value, &out_);
      return true;
    }
    case FieldKind::kFloat: {
      float value;
      if (!ToFloat(text_, &value)) return false;
      uint32_t bits;
      static_assert(sizeof(bits) == sizeof(value));
      // The wire carries the IEEE bit pattern, not a converted integer, so the bits are copied
      // unchanged.
      std::memcpy(&bits, &value, sizeof(bits));
      AppendTag(field.number, wire_type, &out_);
      AppendFixed32(bits, &out_);
      return true;
    }
    case FieldKind::kDouble: {
      double value;
      if (!ToFloat(text_, &value)) return false;
      uint64_t bits;
      static_assert(sizeof(bits) == sizeof(value));
      std::memcpy(&bits, &value, sizeof(bits));
      AppendTag(field.number, wire_type, &out_);
      AppendFixed64(bits, &out_);
      return true;
    }
    default:
      return false;
  }
}

// Inserts the length before the body of the innermost open message. With the tag at offset 0,
// start is 1; a three-byte body ends at 4, so the varint 3 goes in at offset 1. Closing must run
// from the inside out: an insertion moves only later bytes, so the outer offsets still in open_
// stay right, and the outer length then counts the inner one.
void TextToBinary::CloseNested() {
  const size_t start = open_.back();
  open_.pop_back();
  std::string length;
  AppendVarint(out_.size() - start, &length);
  out_.insert(start, length);
}

const std::string& TextToBinary::Finish() {
  while (!open_.empty()) CloseNested();
  return out_;
}

// Merges even when the text was malformed, so the message receives the fields read before the
// error although the result is false. Existing contents are kept: singular fields are overwritten
// or merged and lists grow.
bool Parse(const MessageTable& table, bool pblite, JsonInput* input,
           google::protobuf::MessageLite* message) {
  TextToBinary reader(input, pblite);
  const bool read = reader.Message(table, 1);
  const std::string& binary = reader.Finish();
  // CodedInputStream takes its size as an int, so a larger binary is refused before the cast.
  if (binary.size() > static_cast<size_t>(INT_MAX)) return false;
  google::protobuf::io::CodedInputStream stream(
      reinterpret_cast<const uint8_t*>(binary.data()),
      static_cast<int>(binary.size()));
  // The text's depth bound keeps the binary within the parser's own limit.
  stream.SetRecursionLimit(kMaxDepth);
  const bool merged = message->MergePartialFromCodedStream(&stream);
  return read && merged;
}

}  // namespace

// Reading stops right after the outer closing bracket, and destroying json hands the unread rest
// of the block back to the stream.
bool ParseFromStream(const MessageTable& table, bool pblite,
                     google::protobuf::io::ZeroCopyInputStream* input,
                     google::protobuf::MessageLite* message) {
  JsonInput json(input);
  return Parse(table, pblite, &json, message);
}

bool ParseFromArray(const MessageTable& table, const void* data, size_t size,
                    google::protobuf::MessageLite* message) {
  JsonInput json(static_cast<const char*>(data), size);
  return Parse(table, /*pblite=*/true, &json, message);
}

}  // namespace pblite

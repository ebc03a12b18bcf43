// Writing side of the array-form text: an output over a zero-copy stream and
// the shared raw, string and null-filling writers that every message's writer
// uses. Not thread-safe: one JsonOutput per write.

#ifndef PROTO_PBLITE_JSON_WRITER_H_
#define PROTO_PBLITE_JSON_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace google::protobuf::io {
class ZeroCopyOutputStream;
}  // namespace google::protobuf::io

namespace pblite {

class JsonOutput {
 public:
  explicit JsonOutput(google::protobuf::io::ZeroCopyOutputStream* stream);
  // Returns the unused part of the last buffer to the stream.
  ~JsonOutput();

  JsonOutput(const JsonOutput&) = delete;
  JsonOutput& operator=(const JsonOutput&) = delete;

  // False once the stream refused a buffer; nothing is written after that.
  bool Write(const char* data, size_t size);

 private:
  google::protobuf::io::ZeroCopyOutputStream* stream_;
  char* pos_ = nullptr;
  char* end_ = nullptr;
  bool failed_ = false;
};

bool WriteRaw(JsonOutput* output, const char* data, size_t size);

// Writes `value` as a JSON string. Fails, after writing the text before it,
// at a byte of 128 or more that does not lead a complete UTF-8 sequence.
bool WriteString(JsonOutput* output, std::string_view value);

// Before the field `number`: writes `null` for each element from `*next` up
// to it, then the comma, and moves `*next` past it.
bool WritePbLiteNullEntries(JsonOutput* output, uint32_t* next,
                            uint32_t number);

}  // namespace pblite

#endif  // PROTO_PBLITE_JSON_WRITER_H_

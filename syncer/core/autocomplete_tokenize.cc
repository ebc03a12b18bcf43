// Folding and word splitting of the search index.

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "re2/re2.h"
#include "syncer/core/autocomplete.h"
#include "syncer/core/autocomplete_indexes.h"
#include "syncer/core/normalize.h"

namespace syncer {
namespace autocomplete_internal {
namespace {

// Appends whatever is written to a string; cheaper than a string stream,
// whose result would have to be copied out.
class StringSink : public std::streambuf {
 public:
  void set_out(std::string* out) { out_ = out; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    out_->append(data, static_cast<size_t>(size));
    return size;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      out_->push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }

 private:
  std::string* out_ = nullptr;
};

// One stream per thread: building a std::ostream costs more than folding a
// short name. It writes into the caller's string, so that a thread keeps no
// memory sized by the longest text it ever folded.
struct FoldStream {
  StringSink sink;
  std::ostream stream{&sink};
};

bool IsAsciiPunct(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

}  // namespace

void FoldText(std::string_view text, std::string* out) {
  thread_local FoldStream fold;
  out->clear();
  fold.sink.set_out(out);
  Normalize(text, &fold.stream);
  fold.sink.set_out(nullptr);
}

std::string FoldText(std::string_view text) {
  std::string folded;
  FoldText(text, &folded);
  return folded;
}

std::string_view StripLeadingPunctuation(std::string_view piece) {
  if (piece.empty()) return piece;
  unsigned char first = static_cast<unsigned char>(piece[0]);
  // An ASCII letter, digit or other non-punctuation byte cannot begin a match.
  if (first < 0x80 && !IsAsciiPunct(first)) return piece;
  static const RE2* const kLeadingPunctuation =
      new RE2("^[\\p{P}[:punct:]]+");
  re2::StringPiece rest(piece.data(), piece.size());
  if (RE2::Consume(&rest, *kLeadingPunctuation)) {
    return std::string_view(rest.data(), rest.size());
  }
  return piece;
}

}  // namespace autocomplete_internal

void Autocomplete::Tokenize(
    std::string_view text,
    const std::function<void(std::string_view)>& callback) {
  std::string folded = autocomplete_internal::FoldText(text);
  autocomplete_internal::ForEachFoldedWord(
      folded, [&](std::string_view word) { callback(word); });
}

}  // namespace syncer

// Folding and word splitting of the search index.

#include <string>
#include <string_view>
#include <utility>

#include "re2/re2.h"
#include "syncer/core/base/normalize.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/search/autocomplete_indexes.h"

namespace syncer {
namespace autocomplete_internal {
namespace {

// Folds raw text and splits the folded form into words. Tokenize folds the whole text once into a
// local string and hands views of its words to the callback, so a callback that keeps a word must
// copy it.
bool IsAsciiPunct(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

}  // namespace

void FoldText(std::string_view text, std::string* out) {
  out->clear();
  Normalize(text, out);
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
  // The [:punct:] class adds ASCII symbols such as $ and +, which \p{P} leaves out. The pattern is
  // built on first use and never freed.
  static const RE2* const kLeadingPunctuation =
      new RE2("^[\\p{P}[:punct:]]+");
  re2::StringPiece rest(piece.data(), piece.size());
  if (RE2::Consume(&rest, *kLeadingPunctuation)) {
    // The result views the bytes of piece: "(foo" gives "foo", and punctuation alone gives an
    // empty view.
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

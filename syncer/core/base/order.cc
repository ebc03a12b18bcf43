#include "syncer/core/base/order.h"

namespace syncer {
namespace {

constexpr char kDefaultKey[] = "aaa";

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The next key of the same length. A 'z' rolls over to 'B', not 'A', so the
// result never ends in 'A'; 'Z' steps over the punctuation to 'a'.
bool Successor(std::string_view key, std::string* out) {
  std::string next(key);
  for (size_t i = next.size(); i-- > 0;) {
    if (next[i] == 'z') {
      next[i] = 'B';
      continue;
    }
    next[i] = next[i] == 'Z' ? 'a' : static_cast<char>(next[i] + 1);
    *out = std::move(next);
    return true;
  }
  return false;
}

// The previous key of the same length; 'A' and 'B' roll over to 'z' so that
// no 'A' is left at the end.
bool Predecessor(std::string_view key, std::string* out) {
  std::string previous(key);
  for (size_t i = previous.size(); i-- > 0;) {
    if (previous[i] == 'A' || previous[i] == 'B') {
      previous[i] = 'z';
      continue;
    }
    previous[i] = previous[i] == 'a' ? 'Z' : static_cast<char>(previous[i] - 1);
    *out = std::move(previous);
    return true;
  }
  return false;
}

}  // namespace

bool Ok(std::string_view before, std::string_view candidate,
        std::string_view after) {
  if (candidate.empty()) return false;
  if (!before.empty()) {
    if (!(before < candidate)) return false;
    if (candidate.size() == before.size() + 1 &&
        candidate.starts_with(before) && candidate.back() == 'A') {
      return false;
    }
  }
  if (!after.empty() && !(candidate < after)) return false;
  return true;
}

std::string Order::Generate(std::string_view before, std::string_view after) {
  if (before.empty() && after.empty()) return kDefaultKey;
  if (!before.empty() && !after.empty() && !(before < after)) {
    return kDefaultKey;
  }

  std::string candidate;
  if (!before.empty() && Successor(before, &candidate) &&
      Ok(before, candidate, after)) {
    return candidate;
  }
  if (!after.empty() && Predecessor(after, &candidate) &&
      Ok(before, candidate, after)) {
    return candidate;
  }
  if (!before.empty()) {
    candidate = std::string(before) + "aaaa";
    if (Ok(before, candidate, after)) return candidate;
  }

  // For keys of this generator, `after` is now `before` followed by a run of
  // 'A' and 'B' ending in 'B'. Lowering the last character above 'A' to 'A' and
  // padding sorts below `after` and, being longer than `before` and beginning
  // with it, above `before`. Neighbours that no key of this generator forms (a
  // trailing 'A') are served the same way when anything fits between them.
  if (!after.empty() && after.starts_with(before)) {
    for (size_t i = after.size(); i-- > before.size();) {
      if (static_cast<unsigned char>(after[i]) > 'A') {
        candidate = std::string(after.substr(0, i)) + "Aaaaaaa";
        if (Ok(before, candidate, after)) return candidate;
        break;
      }
    }
  }
  // Only letters strictly between the neighbours would do, and none exists
  // (as between "x" and "xA").
  return kDefaultKey;
}

std::string Order::Inverse(std::string_view key) {
  std::string inverse;
  inverse.reserve(key.size() + 1);
  for (char c : key) inverse += IsLetter(c) ? static_cast<char>(187 - c) : 'a';
  inverse += '~';
  return inverse;
}

}  // namespace syncer

/*
 * Splits a template into literal runs and placeholders once, at construction, and then builds each
 * filled text by walking those segments in order. The constructor asks MatchAt at each "$" which
 * name follows, and Fill uses that name's index to pick its value.
 */
#include "syncer/app/handlers/frame_template.h"

#include <utility>

#include "syncer/core/base/log.h"

namespace syncer {

FrameTemplate::FrameTemplate(std::string_view text,
                             std::vector<std::string> names)
    : names_(std::move(names)) {
  std::string literal;
  size_t i = 0;
  while (i < text.size()) {
    // A "$" that no name follows also gives -1 and joins the literal, so with the one name A,
    // "$A|$C" becomes the placeholder "$A" and the literal "|$C".
    const int placeholder = text[i] == '$' ? MatchAt(text.substr(i)) : -1;
    if (placeholder < 0) {
      literal.push_back(text[i++]);
      continue;
    }
    if (!literal.empty()) segments_.push_back({std::move(literal), -1});
    // A moved-from string has an unspecified value, so it is emptied before reuse.
    literal.clear();
    segments_.push_back({"$" + names_[placeholder], placeholder});
    i += 1 + names_[placeholder].size();
  }
  if (!literal.empty()) segments_.push_back({std::move(literal), -1});
}

int FrameTemplate::MatchAt(std::string_view rest) const {
  int best = -1;
  for (size_t n = 0; n < names_.size(); ++n) {
    const std::string& name = names_[n];
    // `rest` must begin with the "$", which substr(1) skips.
    if (rest.substr(1).starts_with(name) &&
        (best < 0 || name.size() > names_[best].size())) {
      best = static_cast<int>(n);
    }
  }
  return best;
}

std::string FrameTemplate::Fill(const Values& values,
                                Occurrences occurrences) const {
  CHECK(values.size() == names_.size());
  std::vector<bool> used(names_.size(), false);
  std::string out;
  for (const Segment& segment : segments_) {
    const int p = segment.placeholder;
    const bool fill = p >= 0 && values[p].has_value() &&
                      (occurrences == Occurrences::kEvery || !used[p]);
    if (fill) {
      out.append(*values[p]);
      used[p] = true;
    } else {
      out.append(segment.text);
    }
  }
  return out;
}

}  // namespace syncer

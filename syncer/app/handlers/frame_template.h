// A fixed text with placeholders (a "$" and an upper-case name), parsed once
// and filled in one pass.
//
// Values are plain text: they are copied as they are, and what one value
// inserts is never searched for placeholders, so a value holding "$NAME" or
// a backslash stays text. A placeholder given no value, or one the template
// does not know, stays as it is.
//
// Thread contract: immutable after construction; Fill may run on several
// threads at once.

#ifndef SYNCER_APP_HANDLERS_FRAME_TEMPLATE_H_
#define SYNCER_APP_HANDLERS_FRAME_TEMPLATE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace syncer {

class FrameTemplate {
 public:
  enum class Occurrences {
    kFirst,  // a placeholder is filled where it first occurs only
    kEvery,
  };

  // One value per name, indexed as the names given to the constructor.
  using Values = std::vector<std::optional<std::string>>;

  // `names` are the placeholders without their "$"; where two match at one
  // place, the longer wins.
  FrameTemplate(std::string_view text, std::vector<std::string> names);

  FrameTemplate(const FrameTemplate&) = delete;
  FrameTemplate& operator=(const FrameTemplate&) = delete;

  // A value vector of the right size with nothing set.
  Values NoValues() const { return Values(names_.size()); }

  std::string Fill(const Values& values, Occurrences occurrences) const;

 private:
  // A run of template text, or a placeholder when `placeholder` >= 0.
  struct Segment {
    std::string text;
    int placeholder = -1;
  };

  // The index of the longest name that `rest` starts with after its "$";
  // -1 for none.
  int MatchAt(std::string_view rest) const;

  std::vector<std::string> names_;
  std::vector<Segment> segments_;
};

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_FRAME_TEMPLATE_H_

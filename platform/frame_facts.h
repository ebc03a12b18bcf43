// What a back end tells of a frame that takes part in a navigation or a
// request: the frame, that there is none, or nothing at all.
//
// Engines differ in what they tell: one names the source and target frame
// of every navigation, another names neither. A delegate that decides by
// frames must not read "not told" as "not the main frame", so "unknown" is a
// state of its own rather than a missing frame.
//
// Thread contract: value types; no shared state.

#ifndef PLATFORM_FRAME_FACTS_H_
#define PLATFORM_FRAME_FACTS_H_

#include <string>
#include <utility>

namespace platform {

struct FrameInfo {
  bool main_frame = false;
  std::string url;

  bool operator==(const FrameInfo&) const = default;
};

struct FrameFacts {
  enum class Kind {
    // The back end does not tell.
    kUnknown,
    // There is no frame: the target of a new window, the source of a load
    // the program started.
    kNone,
    // `frame` tells it.
    kFrame,
  };

  static FrameFacts Unknown() { return FrameFacts(); }
  static FrameFacts None() { return FrameFacts{Kind::kNone, {}}; }
  static FrameFacts Of(FrameInfo frame) { return FrameFacts{Kind::kFrame, std::move(frame)}; }

  bool known() const { return kind != Kind::kUnknown; }

  bool operator==(const FrameFacts&) const = default;

  Kind kind = Kind::kUnknown;
  // Set for kFrame only.
  FrameInfo frame;
};

}  // namespace platform

#endif  // PLATFORM_FRAME_FACTS_H_

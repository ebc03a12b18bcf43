// A colour as the desktop draws it: sRGB components from 0 to 1 and an
// alpha from 0 (fully transparent) to 1 (opaque).
//
// Thread contract: a value type; no shared state.

#ifndef PLATFORM_COLOR_H_
#define PLATFORM_COLOR_H_

namespace platform {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  bool operator==(const Color&) const = default;
};

inline constexpr Color kWhiteColor{1, 1, 1, 1};
inline constexpr Color kClearColor{0, 0, 0, 0};

}  // namespace platform

#endif  // PLATFORM_COLOR_H_

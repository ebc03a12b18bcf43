// Points, sizes and rectangles of the desktop, in points, in the platform's
// screen coordinates: the origin at the bottom left of the main screen, y
// growing upwards. Back ends whose toolkit counts from the top turn them
// over at their edge.
//
// Thread contract: value types; no shared state.

#ifndef PLATFORM_GEOMETRY_H_
#define PLATFORM_GEOMETRY_H_

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  double max_x() const { return origin.x + size.width; }
  double max_y() const { return origin.y + size.height; }
  bool IsEmpty() const { return size.width <= 0 || size.height <= 0; }

  bool operator==(const Rect&) const = default;
};

inline Rect MakeRect(double x, double y, double width, double height) {
  return Rect{{x, y}, {width, height}};
}

// The platform's text form of a rectangle, "{{x, y}, {width, height}}".
std::string RectToString(const Rect& rect);
// Reads that form; none when the text is not one.
std::optional<Rect> RectFromString(std::string_view text);

// An encoded picture (PNG, JPEG, ...) as the program received it.
struct Image {
  std::string bytes;
};

}  // namespace platform

#endif  // PLATFORM_GEOMETRY_H_

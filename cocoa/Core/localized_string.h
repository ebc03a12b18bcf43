// Text helpers for user-visible strings: named placeholders ("%(name)s"),
// localized lists ("a, b and c") and byte sizes ("1.5MB").
//
// Thread contract: stateless; safe from any thread. The forms without a
// Localization use the shared one.

#ifndef COCOA_CORE_LOCALIZED_STRING_H_
#define COCOA_CORE_LOCALIZED_STRING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class Localization;

// A placeholder's value: a text as it is, a number by its decimal text
// (booleans as 1 and 0).
class PlaceholderValue {
 public:
  PlaceholderValue(std::string_view text) : text_(text) {}  // NOLINT
  PlaceholderValue(const char* text) : text_(text) {}       // NOLINT
  PlaceholderValue(const std::string& text) : text_(text) {}  // NOLINT
  template <typename T,
            typename = std::enable_if_t<std::is_arithmetic_v<T>>>
  PlaceholderValue(T number) : text_(NumberText(number)) {}  // NOLINT

  const std::string& text() const { return text_; }

 private:
  template <typename T>
  static std::string NumberText(T number) {
    if constexpr (std::is_same_v<T, bool>) {
      return number ? "1" : "0";
    } else if constexpr (std::is_floating_point_v<T>) {
      return DoubleText(static_cast<double>(number));
    } else {
      return std::to_string(number);
    }
  }
  static std::string DoubleText(double number);

  std::string text_;
};

// Filled in this order.
using Placeholders = std::vector<std::pair<std::string, PlaceholderValue>>;

class LocalizedString {
 public:
  // Replaces every "%(name)s" by its value, entry by entry, then every "%%"
  // by "%" (also inside inserted values). Unknown placeholders stay.
  static std::string ReplaceNamedPlaceholders(std::string_view text,
                                              const Placeholders& values);

  // "a, b + 3" when `max_items` < `total_items` (`items` must then hold at
  // least `max_items` entries: a fatal check); else "", the one item, or
  // "a, b and c" ("or" when `or_not_and`), every item shown.
  static std::string LocalizedList(const std::vector<std::string>& items,
                                   size_t max_items, size_t total_items,
                                   bool or_not_and,
                                   const Localization& localization);
  static std::string LocalizedList(const std::vector<std::string>& items,
                                   size_t max_items, size_t total_items,
                                   bool or_not_and);
  static std::string LocalizedList(const std::vector<std::string>& items,
                                   size_t max_items, bool or_not_and);
  static std::string LocalizedList(const std::vector<std::string>& items,
                                   size_t max_items);
  static std::string LocalizedList(const std::vector<std::string>& items);

  // "" for 0, then B, KB (1024 bytes) and MB (1,024,000 bytes), with one
  // decimal below ten units.
  static std::string SizeForBytes(uint64_t bytes);
};

#endif  // COCOA_CORE_LOCALIZED_STRING_H_

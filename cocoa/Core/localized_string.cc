/*
 * Builds user-visible texts by filling named placeholders, joining lists and shortening byte
 * counts. LocalizedList picks an English pattern, has Localization translate it whole, and passes
 * it to ReplaceNamedPlaceholders, so a translation may place the parts in its own order. The
 * shorter LocalizedList forms only add defaults and end in the full one. SizeForBytes uses neither
 * a table nor placeholders.
 */
#include "cocoa/Core/localized_string.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "cocoa/Core/localization.h"
#include "syncer/core/base/log.h"

namespace {

// `from` must not be empty, or find would match at every position and the loop would not end.
void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text->find(from, pos)) != std::string::npos) {
    text->replace(pos, from.size(), to);
    // Steps over the inserted text, so a `to` that contains `from` is not replaced again. It also
    // makes "%%%%" come out as "%%" and not "%".
    pos += to.size();
  }
}

// `count` must not exceed the number of items; 0 gives the empty text.
std::string Join(const std::vector<std::string>& items, size_t count) {
  std::string joined;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) joined += ", ";
    joined += items[i];
  }
  return joined;
}

std::string Format(const char* format, double value) {
  char buffer[64];
  snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

}  // namespace

std::string PlaceholderValue::DoubleText(double number) {
  // to_chars writes the shortest text that reads back as the same double, at most 24 characters,
  // so 32 suffice. It adds no terminating zero, hence the use of `end`.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), number);
  return std::string(buffer, end);
}

std::string LocalizedString::ReplaceNamedPlaceholders(
    std::string_view text, const Placeholders& values) {
  std::string result(text);
  // Each entry searches the result so far, so a later entry also fills a placeholder that an
  // earlier value brought in: a = "%(b)s" followed by b = "x" gives "x". In the opposite order
  // "%(b)s" would stay.
  for (const auto& [name, value] : values) {
    ReplaceAll(&result, "%(" + name + ")s", value.text());
  }
  ReplaceAll(&result, "%%", "%");
  return result;
}

std::string LocalizedString::LocalizedList(
    const std::vector<std::string>& items, size_t max_items,
    size_t total_items, bool or_not_and, const Localization& localization) {
  // With three items, a maximum of 2 and a total of 5 this gives "a, b + 3". The count comes from
  // the total, not from the items supplied, and cannot wrap because of this comparison.
  if (max_items < total_items) {
    // The first `max_items` entries are shown; the caller must supply them.
    CHECK(items.size() >= max_items);
    return ReplaceNamedPlaceholders(
        localization.Translate("%(comma_list)s + %(remaining_count)s"),
        {{"comma_list", Join(items, max_items)},
         {"remaining_count", total_items - max_items}});
  }
  if (items.empty()) return std::string();
  if (items.size() == 1) return items[0];
  const char* key = or_not_and ? "%(comma_list)s or %(last_item)s"
                               : "%(comma_list)s and %(last_item)s";
  return ReplaceNamedPlaceholders(
      localization.Translate(key),
      {{"comma_list", Join(items, items.size() - 1)},
       {"last_item", items.back()}});
}

std::string LocalizedString::LocalizedList(
    const std::vector<std::string>& items, size_t max_items,
    size_t total_items, bool or_not_and) {
  return LocalizedList(items, max_items, total_items, or_not_and,
                       *Localization::instance());
}

std::string LocalizedString::LocalizedList(
    const std::vector<std::string>& items, size_t max_items, bool or_not_and) {
  // The total is the number of items, so the list is shortened only when it holds more than
  // `max_items`.
  return LocalizedList(items, max_items, items.size(), or_not_and);
}

std::string LocalizedString::LocalizedList(
    const std::vector<std::string>& items, size_t max_items) {
  return LocalizedList(items, max_items, false);
}

std::string LocalizedString::LocalizedList(
    const std::vector<std::string>& items) {
  // Maximum and total are equal here, so every item is shown.
  return LocalizedList(items, items.size());
}

std::string LocalizedString::SizeForBytes(uint64_t bytes) {
  constexpr uint64_t kKB = 1024;
  // 1000 KB rather than 1024, so the KB figure stops at 999 and never needs four digits.
  constexpr uint64_t kMB = 1024000;
  if (bytes == 0) return std::string();
  // The limit is 1000, not 1024, to stay within three digits; 1000 bytes already show as "1.0KB"
  // (0.98 rounded).
  if (bytes < 1000) return std::to_string(bytes) + "B";
  if (bytes < 10 * kKB) {
    return Format("%.1fKB", static_cast<double>(bytes) / kKB);
  }
  // Whole units are cut, not rounded: 1023999 bytes give "999KB". The one-decimal forms do round,
  // so 10239 bytes give "10.0KB" and 10240 give "10KB".
  if (bytes < kMB) return std::to_string(bytes / kKB) + "KB";
  if (bytes < 10 * kMB) {
    return Format("%.1fMB", static_cast<double>(bytes) / kMB);
  }
  return std::to_string(bytes / kMB) + "MB";
}

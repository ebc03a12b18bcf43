// The update feed as this program publishes it: a signed envelope around a
// JSON list of versions.
//
//   ed25519 <base64 signature>\n
//   {"items": [{"version": "1.2.0", "display_version": "1.2",
//               "info_url": "https://..."}]}
//
// The signature is Ed25519 over every byte after the first line, by the
// key whose public half is built into the program. Nothing of the feed is
// used before the signature is checked.
//
// Thread contract: stateless functions.

#ifndef PLATFORM_LINUX_UPDATE_FEED_H_
#define PLATFORM_LINUX_UPDATE_FEED_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct FeedEntry {
  std::string version;
  std::string display_version;
  std::string info_url;  // https only; empty when the feed gave none usable
};

// The signed JSON text; none (with `error` set) when the envelope is
// malformed, the key is not a 32-byte Ed25519 key in base64, or the
// signature does not verify.
std::optional<std::string> OpenSignedFeed(std::string_view envelope,
                                          std::string_view public_key_base64,
                                          std::string* error);

// False when the JSON is not a feed. Entries without a version are skipped.
bool ParseUpdateFeed(std::string_view json, std::vector<FeedEntry>* entries);

// Dotted versions compared part by part, numerically where both parts are
// numbers ("1.10" > "1.9"); a missing part counts as 0. A pre-release,
// written after "-" (or "~"), orders below its release ("1.2.0-beta" <
// "1.2.0"); pre-releases of one release compare by their dotted identifiers
// as semantic versioning has it (numbers numerically and below words, and
// "beta" < "beta.1"). Build metadata after "+" is ignored.
int CompareVersions(std::string_view a, std::string_view b);

// The newest version the entries list; none when they list none. A feed is
// as new as its newest version: one that lists less than the newest version
// of a feed accepted before is an older feed (a replay), and is refused.
std::optional<std::string> NewestListed(const std::vector<FeedEntry>& entries);

// The newest entry above `current`, if any.
std::optional<FeedEntry> NewestAbove(const std::vector<FeedEntry>& entries,
                                     std::string_view current);

}  // namespace platform

#endif  // PLATFORM_LINUX_UPDATE_FEED_H_

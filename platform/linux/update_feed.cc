/*
 * Checks a signed feed, reads its JSON into entries and picks the newest by version order.
 * OpenSignedFeed returns the text only once its signature holds, and that text is what
 * ParseUpdateFeed takes. NewestListed and NewestAbove then rank the entries through
 * CompareVersions, which splits off pre-releases and compares part by part. No state is kept
 * between calls, and the comparison works on views into the caller's strings without copying.
 */
#include "platform/linux/update_feed.h"

#include <openssl/evp.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/url.h"
#include "syncer/core/base/base64.h"

namespace platform {
namespace {

constexpr std::string_view kSignaturePrefix = "ed25519 ";
constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Four characters give three bytes, with 3 bytes of slack: an 88-character signature gets 69
  // bytes here and is cut to the 64 decoded ones below.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int64_t n = syncer::modp_b64_decode(out.data(), text.data(), text.size());
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

bool Verify(std::string_view message, const std::string& signature,
            const std::string& key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  // Ed25519 hashes the message itself, so no digest is named and the whole message goes to one
  // EVP_DigestVerify call.
  if (!context ||
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // Only 1 means a match; a mismatch or an error gives another value, so the result is not tested
  // as a plain boolean.
  return EVP_DigestVerify(context.get(),
                          reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Takes the text before the next dot and moves `rest` past that dot: "1.10" gives "1" and leaves
// "10", then gives "10" and leaves nothing. Without a dot, substr takes everything.
std::string_view NextPart(std::string_view* rest) {
  const size_t dot = rest->find('.');
  std::string_view part = rest->substr(0, dot);
  rest->remove_prefix(dot == std::string_view::npos ? rest->size() : dot + 1);
  return part;
}

}  // namespace

std::optional<std::string> OpenSignedFeed(std::string_view envelope,
                                          std::string_view public_key_base64,
                                          std::string* error) {
  std::optional<std::string> key = DecodeBase64(public_key_base64);
  if (!key || key->size() != kKeyBytes) {
    *error = "the built-in update key is not a base64 Ed25519 public key";
    return std::nullopt;
  }
  const size_t newline = envelope.find('\n');
  if (newline == std::string_view::npos ||
      envelope.substr(0, kSignaturePrefix.size()) != kSignaturePrefix) {
    *error = "the feed has no signature line";
    return std::nullopt;
  }
  // The prefix holds no newline, so once it has matched, `newline` is at least its length and the
  // subtraction cannot wrap.
  std::optional<std::string> signature = DecodeBase64(
      envelope.substr(kSignaturePrefix.size(), newline - kSignaturePrefix.size()));
  if (!signature || signature->size() != kSignatureBytes) {
    *error = "the feed's signature is malformed";
    return std::nullopt;
  }
  // The body is taken byte for byte, so even a changed trailing newline breaks the signature.
  const std::string_view body = envelope.substr(newline + 1);
  if (!Verify(body, *signature, *key)) {
    *error = "the feed's signature does not verify";
    return std::nullopt;
  }
  return std::string(body);
}

bool ParseUpdateFeed(std::string_view json, std::vector<FeedEntry>* entries) {
  // With exceptions off, bad JSON comes back as a discarded value. On either false return below,
  // `entries` keeps its old content.
  const nlohmann::json feed = nlohmann::json::parse(json, nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) return false;
  auto items = feed.find("items");
  if (items == feed.end() || !items->is_array()) return false;
  entries->clear();
  for (const nlohmann::json& item : *items) {
    if (!item.is_object()) continue;
    // A value that is not a string counts as missing, so an item with "version": 2 is skipped
    // rather than throwing.
    auto text = [&item](const char* key) -> std::string {
      auto it = item.find(key);
      return it != item.end() && it->is_string() ? it->get<std::string>() : "";
    };
    FeedEntry entry{text("version"), text("display_version"), text("info_url")};
    if (entry.version.empty()) continue;
    if (entry.display_version.empty()) entry.display_version = entry.version;
    // An unusable link costs the entry only its link; the version still counts as an update.
    std::optional<Url> info = Url::Parse(entry.info_url);
    if (!info || info->scheme() != "https") entry.info_url.clear();
    entries->push_back(std::move(entry));
  }
  return true;
}

namespace {

// Dotted parts, numerically where both are numbers.
int CompareDotted(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    std::string_view x = NextPart(&a);
    std::string_view y = NextPart(&b);
    // Padding the shorter version makes "1.0" equal to "1": its second part is "0" against a
    // missing one.
    if (x.empty()) x = "0";
    if (y.empty()) y = "0";
    // Numbers are compared as text of any length, so none can overflow. With leading zeros gone,
    // more digits means larger: "10" beats "9".
    if (IsDigits(x) && IsDigits(y)) {
      while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
      while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    }
    // Digits of equal length order as text just as they do as numbers; a mixed part such as "0b"
    // falls to plain byte order.
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Pre-release identifiers, as semantic versioning orders them.
int ComparePrerelease(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    std::string_view x = NextPart(&a);
    std::string_view y = NextPart(&b);
    const bool x_number = IsDigits(x);
    const bool y_number = IsDigits(y);
    if (x_number != y_number) return x_number ? -1 : 1;
    if (x_number) {
      while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
      while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // All shared identifiers were equal, so the side with some left is higher: "beta.1" above
  // "beta".
  if (a.empty() != b.empty()) return a.empty() ? -1 : 1;
  return 0;
}

// `version` without build metadata, split into its release and pre-release.
void SplitVersion(std::string_view version, std::string_view* release,
                  std::string_view* prerelease) {
  // Build metadata goes first, since it may hold a hyphen: "1.2.0+a-b" must not yield a
  // pre-release "b".
  version = version.substr(0, version.find('+'));
  // Only the first mark splits: "1.2.0-rc-1" gives "1.2.0" and "rc-1".
  const size_t mark = version.find_first_of("-~");
  *release = version.substr(0, mark);
  *prerelease = mark == std::string_view::npos ? std::string_view()
                                               : version.substr(mark + 1);
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  std::string_view a_release, a_pre, b_release, b_pre;
  SplitVersion(a, &a_release, &a_pre);
  SplitVersion(b, &b_release, &b_pre);
  if (const int order = CompareDotted(a_release, b_release); order != 0) {
    return order;
  }
  // A release is above each of its pre-releases.
  if (a_pre.empty() || b_pre.empty()) {
    return a_pre.empty() == b_pre.empty() ? 0 : a_pre.empty() ? 1 : -1;
  }
  return ComparePrerelease(a_pre, b_pre);
}

std::optional<std::string> NewestListed(const std::vector<FeedEntry>& entries) {
  const FeedEntry* newest = nullptr;
  for (const FeedEntry& entry : entries) {
    // The strict comparison keeps the first of equal versions, such as "1.0" before "1".
    if (newest == nullptr || CompareVersions(entry.version, newest->version) > 0) {
      newest = &entry;
    }
  }
  if (newest == nullptr) return std::nullopt;
  return newest->version;
}

std::optional<FeedEntry> NewestAbove(const std::vector<FeedEntry>& entries,
                                     std::string_view current) {
  const FeedEntry* newest = nullptr;
  for (const FeedEntry& entry : entries) {
    // An entry equal to `current` is dropped too, so "1.10.0" is no update for "1.10".
    if (CompareVersions(entry.version, current) <= 0) continue;
    if (newest == nullptr || CompareVersions(entry.version, newest->version) > 0) {
      newest = &entry;
    }
  }
  if (newest == nullptr) return std::nullopt;
  return *newest;
}

}  // namespace platform

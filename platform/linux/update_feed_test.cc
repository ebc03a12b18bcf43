/*
 * Tests the feed functions directly, then the updater built on them. Each test signs its own feeds
 * with a fresh Signer key, so no fixed key is needed. The updater tests go through Make, whose
 * fetch function serves a prepared body instead of using the network; they start a check, run the
 * fake platform until idle, and then look at what the delegate, the fake desktop, the log and the
 * defaults received.
 */
#include "platform/linux/update_feed.h"

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_software_updater.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/testing/log_capture.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The encoder works in place, so the argument is taken by value and the caller's bytes stay as
// they were.
std::string Base64(std::string bytes) {
  syncer::modp_b64_encode(&bytes);
  return bytes;
}

// A throwaway signing key, made per test.
class Signer {
 public:
  // The context must be initialised for key generation before the keygen call; the new key then
  // passes to key_, which frees it with the signer.
  Signer() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(context.get());
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen(context.get(), &key);
    key_.reset(key);
  }
  std::string PublicKeyBase64() const {
    std::string raw(32, '\0');
    // `size` goes in as the buffer's capacity and comes back as the length written; a raw Ed25519
    // public key fills all 32 bytes.
    size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return Base64(raw);
  }
  // Signs `body` alone, in one call and with no digest named, as the verifying side does. The
  // prefix, the signature text and the first newline lie outside the signed bytes.
  std::string Envelope(const std::string& body) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
    std::string signature(64, '\0');
    size_t size = signature.size();
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(body.data()), body.size());
    return "ed25519 " + Base64(signature) + "\n" + body;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

// The newest entry is in the middle and wins only numerically, as text "1.9.0" would beat
// "1.10.0". The entries also cover a missing display version, a link that is not https, and no
// link at all.
const char kFeed[] =
    R"({"items": [{"version": "1.9.0", "info_url": "https://drux.example/1.9"},
                  {"version": "1.10.0", "display_version": "1.10",
                   "info_url": "http://drux.example/plain"},
                  {"version": "0.9"}]})";

TEST(UpdateFeedTest, SignatureAcceptedAndEveryFlippedByteRefused) {
  Signer signer;
  const std::string envelope = signer.Envelope(kFeed);
  std::string error;
  std::optional<std::string> json = OpenSignedFeed(envelope, signer.PublicKeyBase64(), &error);
  ASSERT_TRUE(json) << error;
  EXPECT_EQ(*json, kFeed);

  // Flipping the lowest bit at each position reaches the prefix, the signature text, the newline
  // and the body in turn. A flipped newline makes the first line run on into the JSON, which is
  // then no valid signature text.
  for (size_t i = 0; i < envelope.size(); ++i) {
    std::string flipped = envelope;
    flipped[i] ^= 0x01;
    EXPECT_FALSE(OpenSignedFeed(flipped, signer.PublicKeyBase64(), &error)) << "byte " << i;
  }
  // Another signer's key is well formed, so this refusal comes from the verification itself and
  // not from the key's format.
  EXPECT_FALSE(OpenSignedFeed(envelope, Signer().PublicKeyBase64(), &error));
  EXPECT_FALSE(OpenSignedFeed(envelope, "", &error));
  // The bare JSON does contain newlines, so it is the missing prefix that gets it refused.
  EXPECT_FALSE(OpenSignedFeed(kFeed, signer.PublicKeyBase64(), &error));
}

TEST(UpdateFeedTest, EntriesAndVersions) {
  std::vector<FeedEntry> entries;
  ASSERT_TRUE(ParseUpdateFeed(kFeed, &entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].display_version, "1.10");
  EXPECT_EQ(entries[1].info_url, "");  // not https
  EXPECT_EQ(entries[2].display_version, "0.9");
  // Both 1.9.0 and 1.10.0 are above 1.2.3, so this checks the choice between them as well as the
  // filter.
  EXPECT_EQ(NewestAbove(entries, "1.2.3")->version, "1.10.0");
  EXPECT_FALSE(NewestAbove(entries, "1.10"));
  // "[]" is valid JSON but not an object, while "{" does not parse at all; the two reach different
  // checks.
  EXPECT_FALSE(ParseUpdateFeed("[]", &entries));
  EXPECT_FALSE(ParseUpdateFeed("{", &entries));

  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"1.10", "1.9", 1}, {"1.0", "1", 0}, {"1.0.1", "1.0", 1},
               {"2", "10", -1},    {"1.02", "1.2", 0}, {"1.0b", "1.0a", 1}};
  // Each pair is also compared the other way round and must give the negated result, which catches
  // an order that depends on the argument's side.
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " " << c.a;
  }
}

// Measured before the mend: "1.2.0-beta" ordered above "1.2.0".
TEST(UpdateFeedTest, PreReleasesOrderBelowTheirRelease) {
  // The release decides first, so 1.2.0-beta is above 1.1.9. The pre-release counts only between
  // equal releases, and "1.2" equals "1.2.0" there. "beta.2" is below "beta.11" because 2 and 11
  // compare as numbers.
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.2.0-beta", "1.2.0", -1},      {"1.2.0-beta", "1.1.9", 1},
      {"1.2.0-beta", "1.2", -1},        {"1.2-rc.1", "1.2.0", -1},
      {"1.2.0~rc1", "1.2.0", -1},       {"1.2.0-alpha", "1.2.0-beta", -1},
      {"1.2.0-beta.2", "1.2.0-beta.11", -1},
      {"1.2.0-beta", "1.2.0-beta.1", -1},
      {"1.2.0-1", "1.2.0-alpha", -1},   {"1.2.0-rc.1", "1.2.0-rc.01", 0},
      {"1.2.0+build.5", "1.2.0", 0},    {"1.2.0-beta+5", "1.2.0-beta", 0},
      {"1.10.0-beta", "1.9.0", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " " << c.a;
  }
  const std::vector<FeedEntry> entries = {{"1.2.0-beta", "1.2 beta", ""},
                                          {"1.1.0", "1.1", ""}};
  // The only 1.2.0 entry is a beta, so someone on the release is offered nothing, while someone on
  // the alpha is offered the beta.
  EXPECT_FALSE(NewestAbove(entries, "1.2.0"));
  EXPECT_EQ(NewestAbove(entries, "1.2.0-alpha")->version, "1.2.0-beta");
  EXPECT_EQ(NewestListed(entries), "1.2.0-beta");
  EXPECT_FALSE(NewestListed({}));
}

// A delegate that supplies the feed URL and keeps each reported item, so a test can count and
// inspect them afterwards.
class Found : public SoftwareUpdaterDelegate {
 public:
  explicit Found(std::string feed) : feed_(std::move(feed)) {}
  std::string FeedUrlString() override { return feed_; }
  void DidFindValidUpdate(const UpdateItem& item) override { found.push_back(item); }
  std::vector<UpdateItem> found;

 private:
  std::string feed_;
};

class LinuxUpdaterTest : public ::testing::Test {
 protected:
  // The fetch function notes the URL, hands out `served` and returns true. It holds its own copy
  // of `served` but reaches the fixture through `this`, so the updater must not outlive the test.
  std::unique_ptr<LinuxSoftwareUpdater> Make(std::string key, std::string served) {
    return std::make_unique<LinuxSoftwareUpdater>(
        std::move(key), "1.2.3",
        [this, served](const std::string& url, const std::string&, std::string* body,
                       std::string*) {
          fetched_.push_back(url);
          *body = served;
          return true;
        });
  }

  FakePlatform platform_;
  FakeDesktop desktop_;
  // Takes the address of desktop_, which therefore has to be declared above it: members are built
  // in order and destroyed in reverse.
  Application app_{&desktop_};
  Signer signer_;
  std::vector<std::string> fetched_;
};

TEST_F(LinuxUpdaterTest, ReportsASignedUpdateAsInformationOnly) {
  auto updater = Make(signer_.PublicKeyBase64(), signer_.Envelope(kFeed));
  Found delegate("https://drux.example/feed?manual=0");
  updater->SetDelegate(&delegate);
  updater->CheckForUpdatesInBackground();
  // The results are read only after the fake platform has run its pending work.
  platform_.RunUntilIdle();
  EXPECT_THAT(fetched_, ElementsAre("https://drux.example/feed?manual=0"));
  ASSERT_EQ(delegate.found.size(), 1u);
  EXPECT_EQ(delegate.found[0].display_version, "1.10");
  EXPECT_FALSE(delegate.found[0].file_url);
}

TEST_F(LinuxUpdaterTest, ReportsNothingWithoutTrust) {
  std::string tampered = signer_.Envelope(kFeed);
  // The fifth byte from the end is the 9 of "0.9", which becomes an 8. The result is still a
  // well-formed feed, so only the signature can give the change away.
  tampered[tampered.size() - 5] ^= 0x01;
  // `fetches` separates the cases refused before any request, for want of a key or of https, from
  // those refused on what was served.
  const struct {
    const char* name;
    std::string key;
    std::string feed_url;
    std::string served;
    bool fetches;
    const char* warning;
  } cases[] = {
      {"no built-in key", "", "https://drux.example/feed", signer_.Envelope(kFeed), false,
       "no update key"},
      {"plain http feed", signer_.PublicKeyBase64(), "http://drux.example/feed",
       signer_.Envelope(kFeed), false, "not https"},
      {"flipped byte", signer_.PublicKeyBase64(), "https://drux.example/feed", tampered,
       true, "does not verify"},
      {"unsigned", signer_.PublicKeyBase64(), "https://drux.example/feed", kFeed, true,
       "no signature line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that a warning from an earlier one cannot satisfy the check
    // below.
    syncer::testing::ScopedLogCapture capture;
    fetched_.clear();
    auto updater = Make(c.key, c.served);
    Found delegate(c.feed_url);
    updater->SetDelegate(&delegate);
    updater->CheckForUpdatesInBackground();
    // Both kinds of check run, so the empty alert list covers the one the user asks for too.
    updater->CheckForUpdates();
    platform_.RunUntilIdle();
    EXPECT_EQ(fetched_.empty(), !c.fetches);
    EXPECT_THAT(delegate.found, IsEmpty());
    EXPECT_THAT(desktop_.alerts(), IsEmpty());
    EXPECT_TRUE(capture.Contains(syncer::LogLevel::WARN, c.warning));
  }
}

TEST_F(LinuxUpdaterTest, AUserAskedCheckTellsTheOutcome) {
  auto updater = Make(signer_.PublicKeyBase64(), signer_.Envelope(kFeed));
  Found delegate("https://drux.example/feed");
  updater->SetDelegate(&delegate);
  // The answer is scripted before the check, since the alert comes up while the platform runs.
  // Though it picks a second button, no URL may be opened.
  desktop_.ScriptAlertAnswer(kAlertSecondButtonReturn);
  updater->CheckForUpdates();
  platform_.RunUntilIdle();
  ASSERT_EQ(desktop_.alerts().size(), 1u);
  EXPECT_EQ(desktop_.alerts()[0].message_text, "Version 1.10 is available");
  // That version's information URL was not https: nothing to open.
  EXPECT_THAT(desktop_.alerts()[0].buttons, ElementsAre("OK"));
  EXPECT_THAT(desktop_.services()->opened_urls(), IsEmpty());
}

// Measured before the mend: a signed feed older than the newest one accepted
// was accepted again, for ever, so a replay could hide newer versions.
TEST_F(LinuxUpdaterTest, AFeedOlderThanOneAcceptedIsRefused) {
  auto feed = [this](const std::string& version) {
    return signer_.Envelope(R"({"items": [{"version": ")" + version + R"("}]})");
  };
  // Each check by a new updater, as after a restart: what was accepted is
  // kept in the defaults.
  auto check = [&](const std::string& served) {
    auto updater = Make(signer_.PublicKeyBase64(), served);
    Found delegate("https://drux.example/feed");
    updater->SetDelegate(&delegate);
    updater->CheckForUpdatesInBackground();
    platform_.RunUntilIdle();
    std::vector<std::string> found;
    for (const UpdateItem& item : delegate.found) found.push_back(item.display_version);
    return found;
  };
  const std::string old_feed = feed("1.5.0");
  // The first feed is accepted with nothing stored before it; 1.6.0 then raises the stored
  // version.
  EXPECT_THAT(check(old_feed), ElementsAre("1.5.0"));
  EXPECT_THAT(check(feed("1.6.0")), ElementsAre("1.6.0"));
  EXPECT_EQ(platform_.defaults()->GetString(LinuxSoftwareUpdater::kNewestAcceptedKey),
            "1.6.0");
  {
    syncer::testing::ScopedLogCapture capture;
    // Both feeds here carry good signatures, so the signature cannot be the reason for refusal:
    // 1.5.0 is below the stored 1.6.0, and the other lists no version.
    EXPECT_THAT(check(old_feed), IsEmpty());
    EXPECT_THAT(check(signer_.Envelope(R"({"items": []})")), IsEmpty());
    EXPECT_TRUE(capture.Contains(syncer::LogLevel::WARN, "older than one accepted before"));
  }
  // The same feed again, and a newer one, are taken.
  EXPECT_THAT(check(feed("1.6.0")), ElementsAre("1.6.0"));
  // The stored version follows pre-release order: 1.7.0-beta is above 1.6.0, and 1.7.0 is above
  // its beta, so the beta's return is refused.
  EXPECT_THAT(check(feed("1.7.0-beta")), ElementsAre("1.7.0-beta"));
  EXPECT_THAT(check(feed("1.7.0")), ElementsAre("1.7.0"));
  EXPECT_THAT(check(feed("1.7.0-beta")), IsEmpty());
  // The refused beta must leave the stored version alone; lowering it would let older feeds in
  // again.
  EXPECT_EQ(platform_.defaults()->GetString(LinuxSoftwareUpdater::kNewestAcceptedKey),
            "1.7.0");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

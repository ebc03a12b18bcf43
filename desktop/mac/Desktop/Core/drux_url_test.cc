/*
 * Checks what a link opens, when its completion comes and on which thread, by running
 * DruxUrl::ParseUrl, mostly against an account engine. The fixture first seeds a chat slug, a
 * folder slug and an invite code. Its Parse then takes one link through three phases, the call
 * itself, the account's queue and the main loop, and files each completion under the phase it came
 * in. Tables of links compare these phases, as text, with expected ParsedDruxUrl values. Other
 * tests look at the log lines, the click metric and the answers given without an engine.
 */
#include "desktop/mac/Desktop/Core/drux_url.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api.pb.h"
#include "cocoa/Core/deployment.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_operation_queue.h"
#include "platform/fake/fake_platform.h"
#include "platform/url.h"
#include "syncer.pb.h"
#include "syncer/app/engine/testing/engine_fixture.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_main_thread.h"

namespace {
namespace DRUX_UNITY_ID {

using Endpoint = syncer::testing::FakeSyncService::Endpoint;
using syncer::LogLevel;

// The fifth character is the type character: this id and kDocumentId differ in nothing else. The
// fourth is 'A' in the server ids here; the tables put 'X' in its place, as in "abcXA000001", to
// get an id of the right length and alphabet that is still no server id.
constexpr char kThreadId[] = "abcAA000001";    // type character 'A': thread
constexpr char kDocumentId[] = "abcAB000001";  // 'B': document
constexpr char kMessageId[] = "abcAD000002";   // 'D': message
// Twelve characters against the 11 of an object id. The web rows tell the two apart by length:
// after this one more path is ignored and a fragment names an object inside it, while an
// 11-character id with more path opens elsewhere and its fragment is dropped.
constexpr char kSecretPath[] = "Sec4etPath12";
// A spreadsheet cell: "s:", its section's id, ";", its own id.
constexpr char kCellId[] = "s:abcAC000004;abcAC000005";
constexpr char kChatId[] = "abcAA000009";
constexpr char kFolderId[] = "abcAO000003";  // 'O': folder
constexpr char kInviteCode[] = "InviteCode1";
// Thirteen characters. The 12-character "Track12chars" used beside it draws an ERROR line, yet its
// metric is recorded and its app link opens.
constexpr char kTrackingId[] = "Track13chars0";

ParsedDruxUrl Open(std::string id, uint32_t options = 0) {
  return ParsedDruxUrl::WithIdentifier(ParsedDruxUrl::kOpenObject,
                                       std::move(id), options);
}
// Takes the root first, in the order a link names them (root, '#', object), while
// WithIdentifierInRoot takes the object first; both are strings, so a swap would still compile.
ParsedDruxUrl OpenInside(std::string root_id, std::string id) {
  return ParsedDruxUrl::WithIdentifierInRoot(
      ParsedDruxUrl::kOpenObject, std::move(id), std::move(root_id), 0);
}
ParsedDruxUrl Location(std::string location) {
  return ParsedDruxUrl::WithLocation(ParsedDruxUrl::kOpenLocation,
                                     std::move(location));
}
// A completion in its own right, unlike a link that completes nothing, which the tables write as
// std::nullopt.
ParsedDruxUrl Elsewhere() {
  return ParsedDruxUrl::WithAction(ParsedDruxUrl::kOpenElsewhere);
}

// The tests compare links through this text, so a field left out here is checked by none of them;
// a new field of ParsedDruxUrl has to be added.
std::string Describe(const ParsedDruxUrl& p) {
  return "{action " + std::to_string(p.action) + ", identifier \"" +
         p.identifier + "\", root \"" + p.root_id + "\", location \"" +
         p.location + "\", source \"" + p.source + "\", options " +
         std::to_string(p.options) + "}";
}

// Keeps order and count, so one EXPECT_EQ on two lists also catches a link that completes twice or
// not at all.
std::vector<std::string> DescribeAll(const std::vector<ParsedDruxUrl>& all) {
  std::vector<std::string> out;
  for (const ParsedDruxUrl& p : all) out.push_back(Describe(p));
  return out;
}

// An account engine over a real store, talking to the fake sync service,
// with the test's thread as the program's main thread: the engine's
// transport ends the test should a server call run there. The account's
// queue is the platform's fake, played by the test on a thread of its own.
class DruxUrlTest : public syncer::testing::EngineFixture {
 protected:
  // What one link completed with, in order: before anything else ran, and
  // after the account's queue and then the main loop ran.
  struct Outcome {
    // Completions made inside the ParseUrl call, before it returned.
    std::vector<ParsedDruxUrl> at_once;
    // Expected to stay empty: a lookup may run on the queue, but its answer has to wait for the
    // main loop.
    std::vector<ParsedDruxUrl> after_queue;
    std::vector<ParsedDruxUrl> after_main_loop;
    // Starts true and is only ever cleared, so a single completion on another thread is enough to
    // fail the row.
    bool all_on_main_thread = true;
  };

  // The base class goes first, because both seeding steps use the fixture's engine and service.
  // Tests may then read invited_folder_id_ while building their tables.
  void SetUp() override {
    EngineFixture::SetUp();
    SeedSlugs();
    SeedInvite();
  }

  // Read from the deployment rather than written out, so the expected links follow the edition
  // under test.
  static std::string Domain() {
    return Deployment::Current().main_edition.domain;
  }
  // The rest brings its own leading slash; an empty one gives the bare base URL that ParseUrl is
  // handed.
  static std::string Web(const std::string& rest) {
    return "https://" + Domain() + rest;
  }
  // The code is kept in two halves and joined here. It has 10 characters: the row "other 10
  // characters" keeps the head and puts eight 'z' in place of the tail, to show that the length
  // alone does not make a link code.
  static std::string LinkCode() {
    const Deployment& d = Deployment::Current();
    return d.link_code_head + d.link_code_tail;
  }

  // Runs one link to its end. The completion captures locals of this function by reference, so
  // both the queue and the main loop have to be drained before it returns; a block left over would
  // write into dead variables.
  Outcome Parse(const std::string& text) {
    Outcome outcome;
    // The completion writes through this pointer, so moving it between the steps below is what
    // sorts the completions by phase.
    std::vector<ParsedDruxUrl>* phase = &outcome.at_once;
    const std::thread::id main_thread = std::this_thread::get_id();
    const std::optional<platform::Url> url = platform::Url::Parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    // A link that does not parse has already failed the test; the empty outcome keeps the rest of
    // the table running.
    if (!url) return outcome;
    // The base URL is a temporary that lives only until ParseUrl returns. It is passed as a
    // string_view, so a block put on the queue must not hold on to it.
    DruxUrl::ParseUrl(*url, Web(""), application_.get(), &queue_,
                      [&](const ParsedDruxUrl& parsed) {
                        // Needs no lock: the queue's thread is joined before this thread goes on,
                        // so the two never touch the lists at once.
                        phase->push_back(parsed);
                        if (std::this_thread::get_id() != main_thread) {
                          outcome.all_on_main_thread = false;
                        }
                      });
    phase = &outcome.after_queue;
    // A separate thread, since this one counts as the main thread and an invite's server call
    // would be refused on it. The join comes before the phase moves on, so a completion made on
    // the queue's thread still lands in after_queue.
    std::thread([this] { queue_.RunPending(); }).join();
    phase = &outcome.after_main_loop;
    // Lookups started by the link post their answer here, on the test's own thread.
    platform_.RunUntilIdle();
    return outcome;
  }

  // A chat and a folder known by their slugs, as a sync brings them.
  void SeedSlugs() {
    // Goes in through UpdateFromNetwork rather than straight into the store, so the slugs are
    // indexed the way synced objects are. The slugs "team-chat" and "physics" are the ones the
    // rows look up.
    proto::api::SyncerResponse response;
    syncer::Thread* chat = response.mutable_payloads()->add_threads();
    chat->set_id(kChatId);
    chat->set_sequence(1);
    chat->set_part_checksum(1);
    chat->set_title("Team chat");
    chat->set_url_slug("team-chat");
    syncer::Folder* folder = response.mutable_payloads()->add_folders();
    folder->set_id(kFolderId);
    folder->set_sequence(1);
    folder->set_part_checksum(1);
    folder->set_title("Physics");
    folder->set_url_slug("physics");
    // A failed ASSERT leaves only this function and SetUp still goes on to SeedInvite, but gtest
    // then skips the test's body.
    ASSERT_TRUE(
        application_->UpdateFromNetwork(response, syncer::Source::LISTEN));
  }

  // A folder on the servers that an invite code leads to.
  void SeedInvite() {
    // Only the fake service gets this folder; it is not handed to the engine here, so the invite
    // rows have to go through a server call.
    syncer::Folder folder;
    folder.set_id(service_.NewId(proto::id::FOLDER));
    folder.set_title("Shared space");
    service_.Put(folder);
    service_.AddInviteLink(kInviteCode, folder.id());
    // The service chose the id, so the rows can only name it through this field.
    invited_folder_id_ = folder.id();
  }

  // Declared before the queue, so it is destroyed after it.
  platform::FakePlatform platform_;
  platform::FakeOperationQueue queue_{"Syncer Operation Queue",
                                      platform::QueueKind::kConcurrent};
  syncer::testing::ScopedMainThread main_thread_;
  std::string invited_folder_id_;
};

// One table holds the forms of link, each row giving the expected result and the phase it must
// arrive in. The rows share one engine and one service, so the invite requests add up over the
// table and are counted after the loop.
TEST_F(DruxUrlTest, EveryFormOfLink) {
  const std::string web_thread = Web(std::string("/") + kThreadId);
  const std::string web_secret = Web(std::string("/") + kSecretPath);
  const std::string deep_link =
      std::string("?deep_link=drux%3A%2F%2F") + kThreadId;
  // Only the chat carries kThreadOption. The folder below has no options, but shares the source
  // that marks both as found by slug.
  const ParsedDruxUrl chat = ParsedDruxUrl::WithIdentifier(
      ParsedDruxUrl::kOpenChat, kChatId, ParsedDruxUrl::kThreadOption,
      ParsedDruxUrl::kVanityUrlSource);
  const ParsedDruxUrl folder =
      ParsedDruxUrl::WithIdentifier(ParsedDruxUrl::kOpenFolder, kFolderId, 0,
                                    ParsedDruxUrl::kVanityUrlSource);
  ParsedDruxUrl with_template =
      Open(kSecretPath, ParsedDruxUrl::kTemplateOption);

  // Rows name their fields, so the two flags can be left at false by the many links that are
  // decided from their text.
  struct Case {
    const char* name;
    std::string url;
    std::optional<ParsedDruxUrl> expected;  // none: never completes
    bool through_engine = false;  // completes on the main loop after the queue
    bool invite_call_fails = false;
  };
  // For app links the length of host and path together picks the form first. "link/abcdef" is 5 +
  // 6 = 11 characters, so it is taken for an id and refused for its slash, while "link/abcdefghi"
  // has 14 and reaches the "link/" prefix. A thread and message link has 11 + 1 + 11 = 23.
  const Case kCases[] = {
      // The app scheme.
      {.name = "open", .url = "drux://open", .expected = std::nullopt},
      {.name = "link code",
       .url = "drux://" + LinkCode(),
       .expected = Location(LinkCode())},
      {.name = "other 10 characters",
       .url = "drux://" + Deployment::Current().link_code_head + "zzzzzzzz",
       .expected = std::nullopt},
      {.name = "object id",
       .url = std::string("drux://") + kThreadId,
       .expected = Open(kThreadId, ParsedDruxUrl::kAppSchemeIdOption)},
      {.name = "secret path",
       .url = std::string("drux://") + kSecretPath,
       .expected = Open(kSecretPath, ParsedDruxUrl::kAppSchemeIdOption)},
      {.name = "11 characters, not an id",
       .url = "drux://abcAA-00001",
       .expected = std::nullopt},
      {.name = "11 characters, not a server id",
       .url = "drux://abcXA000001",
       .expected = std::nullopt},
      // The length forms come before the prefixes; "link/" is no id.
      {.name = "link/ and 6 characters",
       .url = "drux://link/abcdef",
       .expected = std::nullopt},
      {.name = "thread and message",
       .url = std::string("drux://") + kThreadId + "/" + kMessageId,
       .expected = Open(kThreadId, ParsedDruxUrl::kThreadOption)},
      {.name = "document and message",
       .url = std::string("drux://") + kDocumentId + "/" + kMessageId,
       .expected = std::nullopt},
      {.name = "link/ prefix",
       .url = "drux://link/abcdefghi",
       .expected = Location("abcdefghi")},
      {.name = "domain and /link/ prefix",
       .url = "drux://" + Domain() + "/link/inbox",
       .expected = Location("inbox")},
      {.name = "domain and link/ prefix",
       .url = "drux://" + Domain() + "link/inbox",
       .expected = Location("inbox")},
      {.name = "no known form",
       .url = "drux://nothing-we-know",
       .expected = std::nullopt},

      // Web links by the length of their first path segment.
      {.name = "web 11", .url = web_thread, .expected = Open(kThreadId)},
      {.name = "web 11 and more path",
       .url = web_thread + "/title-words",
       .expected = Elsewhere()},
      {.name = "web 12", .url = web_secret, .expected = Open(kSecretPath)},
      {.name = "web 12 and more path",
       .url = web_secret + "/some-title",
       .expected = Open(kSecretPath)},
      {.name = "web 25",
       .url = Web(std::string("/") + kCellId),
       .expected = Elsewhere()},
      {.name = "web 11, not an id",
       .url = Web("/abcAA-00001"),
       .expected = Elsewhere()},
      {.name = "web 12, not an id",
       .url = Web("/Sec4et%20h12"),
       .expected = Elsewhere()},
      {.name = "fragment of 11",
       .url = web_secret + "#" + kMessageId,
       .expected = OpenInside(kSecretPath, kMessageId)},
      {.name = "fragment of 25: a cell",
       .url = web_secret + "#" + kCellId,
       .expected = OpenInside(kSecretPath, kCellId)},
      // Each position holds the form it names, not just the id alphabet.
      {.name = "fragment of 25, letters only",
       .url = web_secret + "#Fragment25CharactersLongX",
       .expected = Open(kSecretPath)},
      {.name = "fragment of 25, no ';'",
       .url = web_secret + "#s:abcAC000004:abcAC000005",
       .expected = Open(kSecretPath)},
      {.name = "fragment of 25, a part not an id",
       .url = web_secret + "#s:abcAC-00004;abcAC000005",
       .expected = Open(kSecretPath)},
      {.name = "fragment of 25, a part not a server id",
       .url = web_secret + "#s:abcAC000004;abcXC000005",
       .expected = Open(kSecretPath)},
      {.name = "fragment of 11, not a server id",
       .url = web_secret + "#abcXD000002",
       .expected = Open(kSecretPath)},
      {.name = "fragment of 10",
       .url = web_secret + "#abcAD00000",
       .expected = Open(kSecretPath)},
      {.name = "fragment of 11, not an id",
       .url = web_secret + "#abcAD-00002",
       .expected = Open(kSecretPath)},
      {.name = "fragment on an 11-character id",
       .url = web_thread + "#" + kMessageId,
       .expected = Open(kThreadId)},
      {.name = "template",
       .url = web_secret + "?template=x",
       .expected = with_template},
      {.name = "empty template",
       .url = web_secret + "?template=",
       .expected = Open(kSecretPath)},
      {.name = "one more label",
       .url = "https://www." + Domain() + "/" + kThreadId,
       .expected = Open(kThreadId)},
      {.name = "two more labels",
       .url = "https://a.b." + Domain() + "/" + kThreadId,
       .expected = Elsewhere()},
      {.name = "other domain",
       .url = std::string("https://other.example/") + kThreadId,
       .expected = Elsewhere()},
      {.name = "http",
       .url = "http://" + Domain() + "/" + kThreadId,
       .expected = Elsewhere()},
      {.name = "root", .url = Web("/"), .expected = Elsewhere()},
      {.name = "short path", .url = Web("/short"), .expected = Elsewhere()},

      // E-mail click tracking unwraps its app link.
      {.name = "click",
       .url = Web(std::string("/email/click/") + kTrackingId + deep_link),
       .expected = Open(kThreadId, ParsedDruxUrl::kAppSchemeIdOption)},
      {.name = "click with a 12-character tracking id",
       .url = Web("/email/click/Track12chars" + deep_link),
       .expected = Open(kThreadId, ParsedDruxUrl::kAppSchemeIdOption)},
      {.name = "click without deep_link",
       .url = Web(std::string("/email/click/") + kTrackingId + "?other=1"),
       .expected = std::nullopt},
      {.name = "click to a web link",
       .url = Web(std::string("/email/click/") + kTrackingId +
                  "?deep_link=https%3A%2F%2Fother.example%2F"),
       .expected = std::nullopt},

      // Vanity slugs, from the local search index.
      {.name = "chat",
       .url = Web("/chat/team-chat"),
       .expected = chat,
       .through_engine = true},
      {.name = "unknown chat",
       .url = Web("/chat/nobody-here"),
       .expected = Elsewhere(),
       .through_engine = true},
      {.name = "chat without slug",
       .url = Web("/chat"),
       .expected = Elsewhere()},
      {.name = "folder",
       .url = Web("/folder/physics"),
       .expected = folder,
       .through_engine = true},
      {.name = "unknown folder",
       .url = Web("/folder/chemistry"),
       .expected = Elsewhere(),
       .through_engine = true},

      // Invites, from the servers.
      {.name = "invite",
       .url = Web(std::string("/i/") + kInviteCode + "/shared-space"),
       .expected = Open(invited_folder_id_),
       .through_engine = true},
      {.name = "invite the servers do not know",
       .url = Web("/i/UnknownCode/shared-space"),
       .expected = Open(""),
       .through_engine = true},
      {.name = "invite call fails",
       .url = Web(std::string("/i/") + kInviteCode + "/shared-space"),
       .expected = Elsewhere(),
       .through_engine = true,
       .invite_call_fails = true},
  };

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Arms one failure just before the link that uses it up; armed earlier, it would hit another
    // row's invite.
    if (c.invite_call_fails) service_.FailNext(Endpoint::kResolveInviteLink, 1);
    const Outcome outcome = Parse(c.url);

    // Holds one entry or none, so a row with std::nullopt demands silence in all three phases.
    std::vector<ParsedDruxUrl> expected;
    if (c.expected) expected.push_back(*c.expected);
    const std::vector<ParsedDruxUrl> none;
    // A link that goes through the engine must not answer during the call, not even when nothing
    // will be found.
    EXPECT_EQ(DescribeAll(outcome.at_once),
              DescribeAll(c.through_engine ? none : expected));
    // Holds for every row: a completion called straight from the queue's thread would show up
    // here.
    EXPECT_EQ(DescribeAll(outcome.after_queue), DescribeAll(none));
    // The mirror of the first check: a link decided from its text must not answer a second time
    // later.
    EXPECT_EQ(DescribeAll(outcome.after_main_loop),
              DescribeAll(c.through_engine ? expected : none));
    EXPECT_TRUE(outcome.all_on_main_thread);
  }

  // The invite's code and slug reach the servers as the link names them.
  const std::vector<proto::api::ResolveInviteLinkRequest> sent =
      service_.Requests<proto::api::ResolveInviteLinkRequest>(
          Endpoint::kResolveInviteLink);
  // Three rows reach the servers: the known code, the unknown one and the failing call, which is
  // counted too. An ASSERT, because the lines below index into the list.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].invite_code(), kInviteCode);
  EXPECT_EQ(sent[0].url_slug(), "shared-space");
}

// What the engine answers for a slug or an invite names the window to
// open, as a link's id does: it must be a server id of the type its place
// names, or nothing opens. The WARN line gives only its length.
TEST_F(DruxUrlTest, IdsTheEngineAnswersAreCheckedLikeLinkIds) {
  // Slugs whose index entries are no server ids, though of the type the
  // store checks objects for, as a sync may bring.
  constexpr char kOddThreadId[] = "ab-AA000009";
  // The '-' in third place breaks the id alphabet, while the fifth character still says folder.
  constexpr char kOddFolderId[] = "ab-AO000003";
  proto::api::SyncerResponse response;
  syncer::Thread* chat = response.mutable_payloads()->add_threads();
  chat->set_id(kOddThreadId);
  chat->set_sequence(1);
  chat->set_part_checksum(1);
  chat->set_url_slug("odd-chat");
  syncer::Folder* folder = response.mutable_payloads()->add_folders();
  folder->set_id(kOddFolderId);
  folder->set_sequence(1);
  folder->set_part_checksum(1);
  folder->set_url_slug("odd-folder");
  // Shows that the store accepts these ids, so the refusals below come from the link code and not
  // from a failed sync.
  ASSERT_TRUE(application_->UpdateFromNetwork(response, syncer::Source::LISTEN));

  struct Case {
    const char* name;
    std::string answered;  // the id the engine answers
    bool invite;           // an invite's folder, else a slug's index entry
    std::string url;
    std::optional<ParsedDruxUrl> expected;
    const char* warning;  // none: no WARN line
  };
  // One link serves all the invite rows; only the id behind its code changes.
  const std::string invite = Web("/i/Code-of-a-case/shared-space");
  const char kNotAFolder[] = "refused: not a folder id";
  // The check is stricter than for ids written in a link: lengths 12 and 25, which a web link may
  // carry, are refused here. "../../../x/" is 9 + 2 = 11 characters, so its length alone would let
  // it through.
  const Case kCases[] = {
      {"a folder", "abcAO000077", true, invite, Open("abcAO000077"), nullptr},
      {"a thread", kThreadId, true, invite, Elsewhere(), kNotAFolder},
      {"not the id alphabet", "abcAO-00077", true, invite, Elsewhere(),
       kNotAFolder},
      {"no server id", "abcXO000077", true, invite, Elsewhere(), kNotAFolder},
      {"a secret path's length", "Sec4etPath99", true, invite, Elsewhere(),
       kNotAFolder},
      {"a cell's length", kCellId, true, invite, Elsewhere(), kNotAFolder},
      {"a path", "../../../x/", true, invite, Elsewhere(), kNotAFolder},
      {"chat slug of no server id", kOddThreadId, false, Web("/chat/odd-chat"),
       Elsewhere(), "refused: not a thread id"},
      {"folder slug of no server id", kOddFolderId, false,
       Web("/folder/odd-folder"), Elsewhere(), kNotAFolder},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Points the code at this row's id before the link is parsed. Slug rows need nothing, as their
    // index entries came with the sync above.
    if (c.invite) service_.AddInviteLink("Code-of-a-case", c.answered);
    // Made anew for each row, so a warning from an earlier row cannot satisfy or spoil this one.
    syncer::testing::ScopedLogCapture log;
    const Outcome outcome = Parse(c.url);
    std::vector<ParsedDruxUrl> expected;
    if (c.expected) expected.push_back(*c.expected);
    EXPECT_EQ(DescribeAll(outcome.after_main_loop), DescribeAll(expected));
    const std::vector<std::string> warnings = log.Texts(LogLevel::WARN);
    // An accepted id must leave no WARN line at all, and there is then no text to look through.
    if (!c.warning) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    // For the thread id this gives "Resolved link's id of 11 characters refused: not a folder id";
    // for the cell id the number is 25.
    const std::string line = "Resolved link's id of " +
                             std::to_string(c.answered.size()) +
                             " characters " + c.warning;
    EXPECT_TRUE(log.Contains(LogLevel::WARN, line)) << line;
    // Looks through every WARN line, not just the expected one, for the answered id and the invite
    // code.
    for (const std::string& warning : warnings) {
      EXPECT_EQ(warning.find(c.answered), std::string::npos) << warning;
      EXPECT_EQ(warning.find("Code-of-a-case"), std::string::npos) << warning;
    }
  }
}

// Each row pairs the line that must be logged with a piece of the link that must not appear in the
// log.
TEST_F(DruxUrlTest, RefusedLinksAreLoggedByLengthNeverByText) {
  struct Case {
    std::string url;
    LogLevel level;
    std::string logged;
    std::string secret;  // the part of the link that must not be logged
  };
  const std::string click = Web("/email/click/");
  const Case kCases[] = {
      {"drux://abcAA-00001", LogLevel::WARN, "Link id of 11 characters refused",
       "abcAA-00001"},
      {Web("/Sec4et%20h12"), LogLevel::WARN, "Link id of 12 characters refused",
       "Sec4et"},
      {Web(std::string("/") + kSecretPath + "#abcAD-00002"), LogLevel::WARN,
       "Link id of 11 characters refused", "abcAD-00002"},
      {Web(std::string("/") + kSecretPath + "#s:abcAC-00004;abcAC000005"),
       LogLevel::WARN, "Link id of 25 characters refused", "abcAC-00004"},
      {"drux://nothing-we-know", LogLevel::ERROR, "Invalid URL: 22 characters",
       "nothing-we-know"},
      {click + "Track12chars?deep_link=drux%3A%2F%2F" + kThreadId,
       LogLevel::ERROR,
       "Invalid tracking id in an email click tracking URL: 12 characters",
       "Track12chars"},
      {click + kTrackingId, LogLevel::ERROR,
       "No deep_link parameter in email click tracking URL: ", kTrackingId},
      {click + kTrackingId + "?deep_link=https%3A%2F%2Fother.example%2FSecret",
       LogLevel::ERROR,
       "Invalid deep_link parameter in email click tracking URL: 28 characters",
       "Secret"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    syncer::testing::ScopedLogCapture log;
    Parse(c.url);
    EXPECT_TRUE(log.Contains(c.level, c.logged));
    // Asked without a level, so the secret may not turn up in a line of another level either.
    EXPECT_FALSE(log.ContainsAnywhere(c.secret));
  }
}

// These links have no deep_link and so complete nothing, and one tracking id has a length that is
// logged as invalid; the metric must be recorded all the same.
TEST_F(DruxUrlTest, ClickTrackingRecordsItsMetricWhateverTheTrackingId) {
  for (const std::string tracking_id : {"Track13chars0", "Track12chars"}) {
    Parse(Web("/email/click/" + tracking_id));
  }
  proto::api::RecordMetricsRequest recorded;
  ASSERT_TRUE(application_->metrics()->Claim(&recorded));
  std::vector<std::string> tracked;
  for (const proto::metrics::Metric& metric : recorded.metrics()) {
    // The engine may have recorded metrics of its own, which do not count here.
    if (metric.name() != "mobile_app_email_click_track") continue;
    // Checked before the first argument is read by its index.
    ASSERT_EQ(metric.arguments_size(), 1);
    EXPECT_EQ(metric.arguments(0).name(), "tracking_id");
    tracked.push_back(metric.arguments(0).value());
  }
  // Compares the whole list, so a metric recorded twice, or in another order than the links were
  // parsed, fails as well.
  EXPECT_EQ(tracked,
            (std::vector<std::string>{"Track13chars0", "Track12chars"}));
}

// Passes null for both the engine and the queue, as when no account is signed in.
TEST_F(DruxUrlTest, WithoutAnAccountEngineLinksThatNeedOneOpenElsewhere) {
  const std::optional<platform::Url> url =
      platform::Url::Parse(Web("/chat/team-chat"));
  ASSERT_TRUE(url.has_value());
  std::vector<ParsedDruxUrl> completed;
  DruxUrl::ParseUrl(*url, Web(""), nullptr, nullptr,
                    [&](const ParsedDruxUrl& p) { completed.push_back(p); });
  // Even with nothing to look up, the answer waits for the main loop, so a caller sees the same
  // timing with and without an account.
  EXPECT_TRUE(completed.empty());
  platform_.RunUntilIdle();
  EXPECT_EQ(DescribeAll(completed), DescribeAll({Elsewhere()}));

  // Text forms need no engine.
  completed.clear();
  const std::optional<platform::Url> click =
      platform::Url::Parse(Web(std::string("/email/click/") + kTrackingId +
                               "?deep_link=drux%3A%2F%2F" + kThreadId));
  ASSERT_TRUE(click.has_value());
  DruxUrl::ParseUrl(*click, Web(""), nullptr, nullptr,
                    [&](const ParsedDruxUrl& p) { completed.push_back(p); });
  // The click link is unwrapped within the call, without the main loop running; only its metric
  // needs the engine.
  EXPECT_EQ(DescribeAll(completed),
            DescribeAll({Open(kThreadId, ParsedDruxUrl::kAppSchemeIdOption)}));
}

}  // namespace DRUX_UNITY_ID
}  // namespace

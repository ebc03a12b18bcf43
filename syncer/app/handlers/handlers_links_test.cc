/*
 * Runs the link handlers through the fixture's Call, with scripted server answers where a server
 * is involved, and checks what was sent, stored, broadcast and put in the change set. For
 * server-backed handlers the merged records must reach the windows by broadcast while the call's
 * own change set stays empty; for local edits the change set is where they must appear. Slugs and
 * secret paths are answered from the search index alone. Server answers are set before each call,
 * and broadcasts are counted from a mark taken just before it.
 */
#include <string>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/core/search/autocomplete.h"
#include "user_requests_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;

class LinkHandlersTest : public testing::HandlersFixture {};

TEST_F(LinkHandlersTest, MoveFolderSendsEveryFieldAndMergesOnlyAnAcceptedAnswer) {
  const std::string kFolder = ServerId('O', 1);
  Folder moved = MakeFolder(kFolder, "moved");
  moved.set_sequence(5);
  proto::api::SyncerResponse accepted;
  *accepted.mutable_payloads()->add_folders() = moved;
  // Copied with its payload before the error is added, so the error alone can explain why nothing
  // is merged.
  proto::api::SyncerResponse refused = accepted;
  refused.mutable_error()->set_message("no");

  struct Case {
    const char* name;
    // Points at the answers above, so that the table need not copy the messages.
    const proto::api::SyncerResponse* answer;  // null: the call fails
    bool result;
    bool merged;
  };
  // The order matters: the cases share one store, and once "accepted" has stored the folder, a
  // later case expecting it to be absent would fail.
  const Case kCases[] = {
      {.name = "failed call",
       .answer = nullptr,
       .result = false,
       .merged = false},
      {.name = "answer with error",
       .answer = &refused,
       .result = false,
       .merged = false},
      {.name = "accepted", .answer = &accepted, .result = true, .merged = true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears what earlier cases sent, so that the count of one request below is this case's own.
    api_.Reset();
    if (c.answer != nullptr) {
      api_.Answer("move-folder", *c.answer);
    } else {
      api_.Fail("move-folder", 500);
    }
    ph::MoveFolder::Request request;
    request.set_folder_id(kFolder);  // the other three stay unset
    // A new change set for each case, so that anything found in it came from this call.
    changes_ = Changes(Changes::Source::CLIENT, &clock_);
    const size_t broadcasts = Broadcasts();
    EXPECT_EQ(Call(ph::MOVE_FOLDER, request, nullptr), c.result);
    // The merge reaches the windows once, through the engine's delegate,
    // and the call's own change set holds nothing of it.
    EXPECT_EQ(BroadcastIds(broadcasts),
              c.merged ? std::vector<std::string>{kFolder}
                       : std::vector<std::string>{});
    EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);

    auto sent = api_.Requests<proto::api::MoveFolderRequest>("move-folder");
    // ASSERT, because the lines below index the first element.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].folder_id(), kFolder);
    // Presence is checked, not value: the request left these three unset, and the handler must
    // send them all the same.
    EXPECT_TRUE(sent[0].has_new_parent_id());
    EXPECT_TRUE(sent[0].has_current_folder_id());
    EXPECT_TRUE(sent[0].has_action());
    Folder stored;
    // The outcome of Load is itself the check: the folder is stored only after an accepted answer.
    EXPECT_EQ(Load(kFolder, &stored), c.merged);
  }
}

// Puts an unknown id and a thread's id between two real requests, so that stopping at the first
// unreadable one would leave the second unanswered.
TEST_F(LinkHandlersTest, RespondToAccessRequestsAnswersTheReadableOnes) {
  UserRequest first;
  first.set_id(ServerId('b', 1));
  first.set_sequence(1);
  UserRequest second = first;
  second.set_id(ServerId('b', 2));
  Thread thread = MakeThread(ServerId('A', 3), "not a request");
  Seed({&first, &second, &thread});

  ph::RespondToAccessRequests::Request request;
  request.add_request_ids(first.id());
  request.add_request_ids(ServerId('b', 9));  // unknown
  request.add_request_ids(thread.id());       // another type
  request.add_request_ids(second.id());
  request.set_type(proto::user_requests::Button::ACCEPT);
  ASSERT_TRUE(Call(ph::RESPOND_TO_ACCESS_REQUESTS, request, nullptr));

  for (const std::string& id : {first.id(), second.id()}) {
    UserRequest stored;
    ASSERT_TRUE(Load(id, &stored));
    EXPECT_EQ(stored.user_response(), proto::user_requests::Button::ACCEPT);
    // 16 is the number of the user_response field, written out here instead of using the generated
    // constant. It must be the only dirty field.
    EXPECT_EQ(std::vector<int>(stored.dirty().begin(), stored.dirty().end()),
              std::vector<int>{16});
  }
  // Two of the four ids: the skipped ones leave no trace in the change set.
  EXPECT_EQ(changes_.payload().user_requests_size(), 2);
  EXPECT_EQ(changes_.payload().threads_size(), 0);

  // None readable still writes (nothing) and succeeds.
  ph::RespondToAccessRequests::Request unknown;
  unknown.add_request_ids(ServerId('b', 8));
  EXPECT_TRUE(Call(ph::RESPOND_TO_ACCESS_REQUESTS, unknown, nullptr));
}

TEST_F(LinkHandlersTest, ResolveInviteLinkMergesTheAnswerEvenWithAnError) {
  const std::string kFolder = ServerId('O', 1);
  // This first answer has an error and a folder in its payload but no folder id, which separates
  // merging from reporting the id.
  proto::api::ResolveInviteLinkResponse answer;
  *answer.mutable_syncer_response()->mutable_payloads()->add_folders() =
      MakeFolder(kFolder, "shared");
  answer.mutable_syncer_response()->mutable_error()->set_message("expired");
  api_.Answer("resolve-invite-link", answer);

  ph::ResolveInviteLink::Request request;
  // The slug stays unset, yet must be present in the request that is sent.
  request.set_invite_code("code");
  ph::ResolveInviteLink::Response response;
  const size_t broadcasts = Broadcasts();
  ASSERT_TRUE(Call(ph::RESOLVE_INVITE_LINK, request, &response));
  EXPECT_FALSE(response.has_folder_id());
  // Merged once, for the windows, not into the call's change set.
  EXPECT_EQ(BroadcastIds(broadcasts), std::vector<std::string>{kFolder});
  EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);
  auto sent = api_.Requests<proto::api::ResolveInviteLinkRequest>(
      "resolve-invite-link");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].invite_code(), "code");
  EXPECT_TRUE(sent[0].has_url_slug());
  Folder stored;
  EXPECT_TRUE(Load(kFolder, &stored));

  // The same answer, error included, now names the folder. The response was empty until here, so
  // the id below can only come from this call.
  answer.set_folder_id(kFolder);
  api_.Answer("resolve-invite-link", answer);
  ASSERT_TRUE(Call(ph::RESOLVE_INVITE_LINK, request, &response));
  EXPECT_EQ(response.folder_id(), kFolder);

  // Unlike an answer that carries an error, a failed call makes the handler answer false.
  api_.Fail("resolve-invite-link", 503);
  EXPECT_FALSE(Call(ph::RESOLVE_INVITE_LINK, request, &response));
}

// The chat and the folder are given to the index but not seeded in the store, so a hit cannot
// depend on the stored records.
TEST_F(LinkHandlersTest, SecretPathsAndSlugsResolveThroughTheSearchIndex) {
  Thread chat = MakeThread(ServerId('A', 1), "Chat");
  chat.set_url_slug("the-chat");
  chat.set_secret_path("chat-path");
  database_->autocomplete()->Update(chat, false);
  Folder folder = MakeFolder(ServerId('O', 2), "Physics");
  folder.set_url_slug("physics");
  // A folder keeps its secret path in its link settings, a thread in a field of its own; both are
  // found by the same lookup.
  folder.mutable_link_settings()->set_secret_path("folder-path");
  database_->autocomplete()->Update(folder);

  ph::ResolveSecretPath::Request secret;
  ph::ResolveSecretPath::Response found;
  secret.set_secret_path("folder-path");
  ASSERT_TRUE(Call(ph::RESOLVE_SECRET_PATH, secret, &found));
  EXPECT_EQ(found.folder_id(), folder.id());
  EXPECT_FALSE(found.has_thread_id());
  secret.set_secret_path("chat-path");
  // ResolveSecretPath sets one field and does not clear the other, so the folder id found before
  // has to go first.
  found.Clear();
  ASSERT_TRUE(Call(ph::RESOLVE_SECRET_PATH, secret, &found));
  EXPECT_EQ(found.thread_id(), chat.id());
  EXPECT_FALSE(found.has_folder_id());
  secret.set_secret_path("nothing");
  EXPECT_FALSE(Call(ph::RESOLVE_SECRET_PATH, secret, &found));

  ph::ResolveChatSlug::Request chat_slug;
  ph::ResolveChatSlug::Response chat_found;
  chat_slug.set_url_slug("the-chat");
  ASSERT_TRUE(Call(ph::RESOLVE_CHAT_SLUG, chat_slug, &chat_found));
  EXPECT_EQ(chat_found.thread_id(), chat.id());
  chat_slug.set_url_slug("The-Chat");  // exactly as given
  EXPECT_FALSE(Call(ph::RESOLVE_CHAT_SLUG, chat_slug, &chat_found));

  ph::ResolveFolderSlug::Request folder_slug;
  ph::ResolveFolderSlug::Response folder_found;
  folder_slug.set_url_slug("physics");
  ASSERT_TRUE(Call(ph::RESOLVE_FOLDER_SLUG, folder_slug, &folder_found));
  EXPECT_EQ(folder_found.folder_id(), folder.id());
  // A slug that was not indexed. `folder_found` still holds the earlier hit, so only the result of
  // the call is checked.
  folder_slug.set_url_slug("chemistry");
  EXPECT_FALSE(Call(ph::RESOLVE_FOLDER_SLUG, folder_slug, &folder_found));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

/*
 * Checks both user update handlers from request to stored record, and the preference merge on its
 * own. The handler tests seed an in-memory LevelDB store with one user, send a request through the
 * fixture's `Call`, load the record back and compare its fields and, in most cases, its dirty
 * list. That list is compared in order and with duplicates, so moving a step in the handlers can
 * break a row even when the stored values stay right. Table rows share one user id, so the store
 * is rebuilt before each row. The merge test calls the static method directly and needs no store.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "elements_common.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "leveldb/env.h"
#include "leveldb/helpers/memenv.h"
#include "navigation.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "users_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
namespace pu = proto::users;
using google::protobuf::RepeatedPtrField;
using testing::Dirty;

// Flattens a list to its keys in stored order, so a test can check both ends and count duplicates.
template <typename T, typename KeyFn>
std::vector<std::string> Keys(const RepeatedPtrField<T>& list, KeyFn key) {
  std::vector<std::string> keys;
  for (const T& item : list) keys.push_back(key(item));
  return keys;
}

// The time tells copies of one colour apart: it shows whether the stored or the requested item
// survived a merge.
pu::RecentlyPickedColor Color(const std::string& color, int64_t usec) {
  pu::RecentlyPickedColor item;
  item.set_color(color);
  item.set_last_use_usec(usec);
  return item;
}

pu::RecentlyPickedImage Image(const std::string& hash, bool deleted) {
  pu::RecentlyPickedImage item;
  item.mutable_original()->set_hash(hash);
  // The flag is set just when true, so an ordinary image leaves the field absent.
  if (deleted) item.set_deleted(true);
  return item;
}

pu::Email Email(const std::string& address, bool send_notifications) {
  pu::Email email;
  email.set_address(address);
  email.set_send_notifications(send_notifications);
  return email;
}

// Adds to the shared fixture a known user record and a single call that seeds it, runs the full
// update and reads the result back.
class UserHandlersTest : public testing::HandlersFixture {
 protected:
  // A fresh store for the next table row: there is one user record.
  void Restart() {
    // LevelDB needs its environment to outlive the database opened on it, so the swap sits between
    // the two calls. The pair also keeps the count even: gtest has already run `SetUp` once and
    // will run `TearDown` after the test.
    TearDown();
    env_.reset(leveldb::NewMemEnv(leveldb::Env::Default()));
    SetUp();
  }

  // The signed-in user's record as the server holds it before each case.
  User StoredUser() {
    // The record holds something for most rows to hit or miss: two entries where order or removal
    // matters, and one verified address whose flag is on.
    User user = MakeUser(kUserId, "Me");
    *user.add_recently_picked_colors() = Color("red", 1);
    *user.add_recently_picked_colors() = Color("blue", 2);
    *user.add_recently_picked_images() = Image("h1", false);
    *user.add_recently_picked_images() = Image("h2", false);
    *user.add_emails() = Email("me@example.com", true);
    *user.add_unverified_emails() = Email("old@example.com", false);
    *user.add_unverified_emails() = Email("old2@example.com", false);
    User::OrrimantleAuthData* crm = user.add_orrimantle_integration_data();
    crm->set_organization_id("org1");
    crm->set_is_default(true);
    // The second organization leaves its default flag unset, so org1 starts as the sole default.
    crm = user.add_orrimantle_integration_data();
    crm->set_organization_id("org2");
    // With one id already stored, a later size of 1 shows that the request's list replaced it and
    // was not appended.
    user.add_personal_task_thread_ids(ServerId('A', 90));
    user.mutable_template_adoption();
    return user;
  }

  User UpdateUser(const ph::UpdateUser::Request& request) {
    User stored = StoredUser();
    Seed({&stored});
    // These are EXPECT checks because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a `User`.
    EXPECT_TRUE(Call(ph::UPDATE_USER, request, nullptr));
    User user;
    EXPECT_TRUE(Load(kUserId, &user));
    return user;
  }
};

TEST_F(UserHandlersTest, UpdateUserFields) {
  struct Case {
    const char* name;
    std::function<void(ph::UpdateUser::Request*)> request;
    // Expected field numbers in the order the handler appends them; a number appears twice if the
    // field was marked twice.
    std::vector<int> dirty;
    std::function<void(const User&)> check;
  };
  const Case kCases[] = {
      {"no field writes the record unchanged", [](auto*) {}, {},
       [](const User& user) { EXPECT_EQ(user.name(), "Me"); }},
      {"two known milestones and an unknown name",
       [](auto* r) {
         r->add_usage_milestones("created_document");
         r->add_usage_milestones("shared_folder");
         // This name has no field in the message and must be passed over without spoiling the two
         // before it.
         r->add_usage_milestones("no_such_milestone");
       },
       {24},
       [](const User& user) {
         EXPECT_TRUE(user.usage_milestones().created_document());
         EXPECT_TRUE(user.usage_milestones().shared_folder());
         // A milestone that was not named must stay off.
         EXPECT_FALSE(user.usage_milestones().created_folder());
       }},
      {"re-picked colour moves to the end with the request's copy",
       [](auto* r) { *r->add_recently_picked_colors() = Color("red", 9); },
       {84},
       [](const User& user) {
         // Stored red(1), blue(2) with red(9) picked: the old red is dropped, blue moves up and
         // the new red closes the list. The time 9 proves that the request's copy was stored.
         ASSERT_EQ(user.recently_picked_colors_size(), 2);
         EXPECT_EQ(user.recently_picked_colors(0).color(), "blue");
         EXPECT_EQ(user.recently_picked_colors(1).color(), "red");
         EXPECT_EQ(user.recently_picked_colors(1).last_use_usec(), 9);
       }},
      {"deleted image removes the stored one and is itself appended",
       [](auto* r) { *r->add_recently_picked_images() = Image("h1", true); },
       {98},
       [](const User& user) {
         // Stored h1, h2 with h1 sent as deleted: the size stays 2, since the deletion marker
         // takes the place of the image it removes.
         ASSERT_EQ(user.recently_picked_images_size(), 2);
         EXPECT_EQ(user.recently_picked_images(0).original().hash(), "h2");
         EXPECT_EQ(user.recently_picked_images(1).original().hash(), "h1");
         EXPECT_TRUE(user.recently_picked_images(1).deleted());
       }},
      {"show_in_inbox alone changes nothing but marks 39",
       [](auto* r) {
         // This field is not among the six that are copied, so the handler returns before it
         // creates the settings on the user, while its caller still marks 39.
         r->mutable_notification_settings()->set_show_in_inbox(true);
       },
       {39},
       [](const User& user) { EXPECT_FALSE(user.has_notification_settings()); }},
      {"notification settings copy only the six fields",
       [](auto* r) {
         r->mutable_notification_settings()->set_desktop_notify_thread_opens(
             true);
         // Sent next to a field that is copied, so the row shows that the message is not assigned
         // whole.
         r->mutable_notification_settings()->set_mute_broadcast(true);
       },
       {39},
       [](const User& user) {
         EXPECT_TRUE(user.notification_settings().desktop_notify_thread_opens());
         EXPECT_FALSE(user.notification_settings().has_mute_broadcast());
       }},
      {"modified e-mail with the same flag marks nothing",
       [](auto* r) { *r->mutable_modified_email() = Email("me@example.com", true); },
       {}, [](const User&) {}},
      {"modified e-mail differing in case does not match",
       [](auto* r) {
         *r->mutable_modified_email() = Email("ME@example.com", false);
       },
       {}, [](const User& user) { EXPECT_TRUE(user.emails(0).send_notifications()); }},
      {"modified e-mail changes the flag",
       [](auto* r) {
         *r->mutable_modified_email() = Email("me@example.com", false);
       },
       {23},
       [](const User& user) { EXPECT_FALSE(user.emails(0).send_notifications()); }},
      {"removed unverified e-mail",
       [](auto* r) {
         *r->mutable_email_to_remove() = Email("old@example.com", false);
       },
       {40},
       [](const User& user) {
         // The second stored address remains, which shows that the matching entry was deleted and
         // not simply the last one.
         ASSERT_EQ(user.unverified_emails_size(), 1);
         EXPECT_EQ(user.unverified_emails(0).address(), "old2@example.com");
       }},
      {"verified e-mails are never removed",
       [](auto* r) {
         *r->mutable_email_to_remove() = Email("me@example.com", true);
       },
       {}, [](const User& user) { EXPECT_EQ(user.emails_size(), 1); }},
      {"default org matching none clears every default",
       [](auto* r) { r->set_default_org_id("org9"); }, {113},
       [](const User& user) {
         // org1 was the default. Each flag is recomputed as a comparison with org9, so both come
         // out false.
         for (const auto& crm : user.orrimantle_integration_data()) {
           EXPECT_FALSE(crm.is_default());
         }
       }},
      {"default org then the request's list, 113 twice",
       [](auto* r) {
         // Both steps run: org2 first becomes the default, then the list with org3 replaces both
         // stored organizations. Each step marks 113, hence the two entries.
         r->set_default_org_id("org2");
         r->add_orrimantle_integration_data()->set_organization_id("org3");
       },
       {113, 113},
       [](const User& user) {
         ASSERT_EQ(user.orrimantle_integration_data_size(), 1);
         EXPECT_EQ(user.orrimantle_integration_data(0).organization_id(), "org3");
       }},
      {"task thread ids skip empty strings",
       [](auto* r) {
         // The empty id is dropped, and the id stored beforehand is gone because the list is
         // cleared first.
         r->add_personal_task_thread_ids("");
         r->add_personal_task_thread_ids("abcAAthrd01");
       },
       {90},
       [](const User& user) {
         ASSERT_EQ(user.personal_task_thread_ids_size(), 1);
         EXPECT_EQ(user.personal_task_thread_ids(0), "abcAAthrd01");
       }},
      {"seen locations append in order; unknown numbers are skipped",
       [](auto* r) {
         // The same location is sent twice around an unknown number. Two entries are expected, so
         // repeats are kept and the unknown one does not stop the loop.
         r->add_scoped_search_nux_seen_locations(
             proto::navigation::NavigationLocation_MAX);
         r->add_scoped_search_nux_seen_locations(987654);
         r->add_scoped_search_nux_seen_locations(
             proto::navigation::NavigationLocation_MAX);
       },
       {96},
       [](const User& user) {
         EXPECT_EQ(user.feature_usage().scoped_search_nux_seen_locations_size(),
                   2);
         // The nested message has a dirty list of its own, and it gets one mark per request, not
         // one per location.
         ASSERT_EQ(user.feature_usage().dirty_size(), 1);
         EXPECT_EQ(user.feature_usage().dirty(0), 2);
       }},
      {"settings the user changes here: formula helper, sounds, quiet hours",
       [](auto* r) {
         r->set_hide_formula_helper(true);
         r->set_myrtane_sounds_enabled(false);
         // Creating the message without setting a field is enough to make it present, and presence
         // is what the handler tests.
         r->mutable_do_not_disturb();
         // Gender and disabled are sent but must not reach the record. The expected marks follow
         // the order of the handler's steps, with do-not-disturb (122) first, and not the order of
         // these setters.
         r->set_gender(pu::Gender::Type(1));
         r->set_disabled(true);
       },
       {122, 120, 124},
       [](const User& user) {
         EXPECT_TRUE(user.hide_formula_helper());
         EXPECT_FALSE(user.myrtane_sounds_enabled());
         EXPECT_TRUE(user.has_do_not_disturb());
         EXPECT_FALSE(user.has_gender());
         EXPECT_FALSE(user.has_disabled());
       }},
      {"live-app preferences merge into the user's lists, marking 74 only",
       [](auto* r) {
         proto::elements::ElementPreferences* update =
             r->mutable_element_preferences();
         update->set_element_config_id("app");
         update->set_last_updated_usec(5);
         auto* pref = update->add_prefs();
         pref->set_key("k");
         pref->set_value("v");
       },
       {74},
       [](const User& user) {
         ASSERT_EQ(user.element_preferences_size(), 1);
         // The update carried a time of 5, but a new entry takes just the app's id and its
         // preferences.
         EXPECT_FALSE(user.element_preferences(0).has_last_updated_usec());
         ASSERT_EQ(user.dirty_element_preferences_size(), 1);
         EXPECT_EQ(user.dirty_element_preferences(0).keys(0), "k");
       }},
      {"pictures replaced in order; an empty list changes nothing",
       [](auto* r) {
         // The stored user has no pictures. The other rows send none either, and 13 is missing
         // from their expected marks.
         r->add_pictures()->set_url("p1");
         r->add_pictures()->set_url("p2");
       },
       {13},
       [](const User& user) {
         ASSERT_EQ(user.pictures_size(), 2);
         EXPECT_EQ(user.pictures(1).url(), "p2");
       }},
      {"common fields come before the full request's own",
       [](auto* r) {
         // The country is set first here, yet 30 for the seen signals leads the expected list,
         // because the common fields are applied before the full request's own.
         r->set_country("fr");
         r->set_seen_signals_usec(5);
         r->set_snake_high_score(1);
       },
       {30, 76, 97},
       [](const User& user) {
         EXPECT_EQ(user.seen_signals_usec(), 5);
         EXPECT_EQ(user.snake_high_score(), 1);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fatal failure inside a helper merely returns from that helper; this wrapper makes it end
    // the test, so no row runs on a store that failed to open.
    ASSERT_NO_FATAL_FAILURE(Restart());
    ph::UpdateUser::Request request;
    c.request(&request);
    const User user = UpdateUser(request);
    EXPECT_EQ(Dirty(user), c.dirty);
    c.check(user);
  }
}

TEST_F(UserHandlersTest, RecentListsKeepTheirNewestHundredWithTheRequestsItems) {
  struct Case {
    const char* name;
    int stored;     // entries already in each list
    int requested;  // new entries in the request
    bool repick;    // the request also picks stored entry 50 again
    // Expected size of the colour list. The other two lists get no re-picked item, so their size
    // is worked out separately below.
    size_t size;
    std::string first;  // key of the oldest entry kept
  };
  // Traced for the colours: 10 + 2 = 12 stays under the cap. With 100 stored, the re-pick takes
  // out s50, leaving 99, and r0 and s50 make 101, so s0 is dropped and s1 leads. With 5 + 120 =
  // 125 the cap rises to 120, and s0 to s4 go.
  const Case kCases[] = {
      {"below the cap nothing is dropped", 10, 2, false, 12, "s0"},
      {"full lists drop their oldest", 100, 1, true, 100, "s1"},
      {"the request's own items all stay", 5, 120, false, 120, "r0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Restart());
    User stored = StoredUser();
    // Red and blue have to go, or they would add two to the size and stand at the front.
    stored.clear_recently_picked_colors();
    User::FeatureUsage* usage = stored.mutable_feature_usage();
    for (int i = 0; i < c.stored; ++i) {
      *stored.add_recently_picked_colors() = Color("s" + std::to_string(i), i);
      stored.add_recent_task_searches()->set_query_string("s" + std::to_string(i));
      // Stored locations use value 0 and requested ones the enumeration's maximum, so the last
      // entry tells which side it came from.
      usage->add_scoped_search_nux_seen_locations(
          proto::navigation::NavigationLocation(0));
    }
    Seed({&stored});

    // The lists are merged in the code shared by both handlers, so the limited request is enough
    // to test it.
    ph::UpdateUserLimited::Request request;
    for (int i = 0; i < c.requested; ++i) {
      *request.add_recently_picked_colors() =
          Color("r" + std::to_string(i), 1000 + i);
      request.add_recent_task_searches()->set_query_string("r" + std::to_string(i));
      request.add_scoped_search_nux_seen_locations(
          proto::navigation::NavigationLocation_MAX);
    }
    if (c.repick) *request.add_recently_picked_colors() = Color("s50", 2000);
    ASSERT_TRUE(Call(ph::UPDATE_USER_LIMITED, request, nullptr));

    User user;
    ASSERT_TRUE(Load(kUserId, &user));
    auto colors = Keys(user.recently_picked_colors(),
                       [](const pu::RecentlyPickedColor& c) { return c.color(); });
    ASSERT_EQ(colors.size(), c.size);
    EXPECT_EQ(colors.front(), c.first);
    // The request's items close the list, in request order.
    const std::string last = c.repick ? "s50" : "r" + std::to_string(c.requested - 1);
    EXPECT_EQ(colors.back(), last);
    // Of the rows, just the one with 100 stored colours has an s50. It must appear once: merged,
    // not repeated next to its old copy.
    EXPECT_EQ(std::count(colors.begin(), colors.end(), "s50"), c.stored > 50);

    // Searches and locations are appended without a merge, so their size is the plain sum, held to
    // 100 or to the request's count if that is larger: 12, then 101 cut to 100, then 125 cut to
    // 120.
    const size_t searches = std::min<size_t>(
        std::max(100, c.requested), c.stored + c.requested);
    ASSERT_EQ(user.recent_task_searches_size(), static_cast<int>(searches));
    // The newest search is the request's last numbered one, also in the re-pick row, where s50
    // goes to the colours alone.
    EXPECT_EQ(user.recent_task_searches(searches - 1).query_string(),
              "r" + std::to_string(c.requested - 1));
    const auto& locations = user.feature_usage().scoped_search_nux_seen_locations();
    ASSERT_EQ(locations.size(), static_cast<int>(searches));
    EXPECT_EQ(*locations.rbegin(), proto::navigation::NavigationLocation_MAX);
  }
}

TEST_F(UserHandlersTest, LimitedUpdateMergesTemplateAdoptionAndWritesQuietHours) {
  User stored = StoredUser();
  // The request will send this message empty. If the handler replaced the stored one instead of
  // merging, this flag would be lost.
  stored.mutable_template_adoption()->set_seen_nux_flow(true);
  Seed({&stored});

  ph::UpdateUserLimited::Request request;
  request.mutable_template_adoption();  // present, no field set
  request.set_selected_slide_layout_picker_tab_id("tab");
  request.mutable_do_not_disturb();
  request.set_myrtane_sounds_enabled(false);
  ASSERT_TRUE(Call(ph::UPDATE_USER_LIMITED, request, nullptr));

  User user;
  ASSERT_TRUE(Load(kUserId, &user));
  EXPECT_TRUE(user.template_adoption().seen_nux_flow());
  EXPECT_EQ(user.selected_slide_layout_picker_tab_id(), "tab");
  // The marks follow the handler's steps: tab, template adoption, do-not-disturb, sounds. The
  // template field is marked although the merge changed no value.
  EXPECT_EQ(Dirty(user), (std::vector<int>{108, 123, 122, 124}));
  // Four changed fields still give a single user in the collected changes, as the record is
  // written once per request.
  ASSERT_EQ(changes_.payload().users_size(), 1);
}

// Nothing is seeded, so the read fails and the handler returns false before it applies or writes
// the country.
TEST_F(UserHandlersTest, WithoutTheUserRecordNothingIsWritten) {
  ph::UpdateUser::Request request;
  request.set_country("fr");
  EXPECT_FALSE(Call(ph::UPDATE_USER, request, nullptr));
  EXPECT_EQ(changes_.payload().users_size(), 0);
}

// The merge works on plain lists, so a simple TEST without the store fixture will do.
TEST(ElementPreferencesTest, Merge) {
  using proto::elements::DirtyElementPreference;
  using proto::elements::ElementPreferences;
  auto pref = [](const std::string& key, const std::string& value) {
    ElementPreferences::Pref p;
    p.set_key(key);
    p.set_value(value);
    return p;
  };
  ElementPreferences stored;
  // The starting entry has two preferences and a time of 7; each row works on its own copy of it.
  stored.set_element_config_id("app");
  stored.set_last_updated_usec(7);
  *stored.add_prefs() = pref("a", "0");
  *stored.add_prefs() = pref("b", "0");

  struct Case {
    const char* name;
    std::string config_id;
    std::vector<ElementPreferences::Pref> prefs;
    std::vector<std::string> keys_after;  // key=value of the entry
    // Keys expected in the new dirty record, in request order, with removed keys among them.
    std::vector<std::string> dirty_keys;
  };
  // In the first row b is sent empty: it leaves the entry but is still recorded as changed. In the
  // second, a and b are untouched, so they follow c and are not recorded. In the third, y is empty
  // and was never stored, yet its key is recorded too.
  const Case kCases[] = {
      {"set a, remove b", "app", {pref("a", "1"), pref("b", "")}, {"a=1"},
       {"a", "b"}},
      {"set only c", "app", {pref("c", "2")}, {"c=2", "a=0", "b=0"}, {"c"}},
      {"an app not yet stored keeps its non-empty prefs", "new",
       {pref("x", "1"), pref("y", "")}, {"x=1"}, {"x", "y"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RepeatedPtrField<ElementPreferences> preferences;
    *preferences.Add() = stored;
    RepeatedPtrField<DirtyElementPreference> dirty;
    // With a record already there for the same app, the expected size of 2 shows that the call
    // appends a record and does not extend the existing one.
    dirty.Add()->set_element_config_id("app");  // an earlier change
    ElementPreferences update;
    update.set_element_config_id(c.config_id);
    // A time that must not turn up anywhere in the result.
    update.set_last_updated_usec(99);
    for (const auto& p : c.prefs) *update.add_prefs() = p;

    Handlers::UpdateElementPreferences(update, &preferences, &dirty);

    // The stored app keeps index 0 because its entry is rebuilt in place; an app not yet known is
    // added behind it.
    const ElementPreferences& entry =
        preferences.Get(c.config_id == "app" ? 0 : 1);
    // The existing entry keeps its 7, and a new one reads 0 because its time was not set.
    EXPECT_EQ(entry.last_updated_usec(), c.config_id == "app" ? 7 : 0);
    std::vector<std::string> after;
    // Key and value are joined in stored order, so one comparison covers values, removals and the
    // requested-first order.
    for (const auto& p : entry.prefs()) after.push_back(p.key() + "=" + p.value());
    EXPECT_EQ(after, c.keys_after);
    ASSERT_EQ(dirty.size(), 2);
    EXPECT_EQ(dirty.Get(1).element_config_id(), c.config_id);
    EXPECT_EQ(std::vector<std::string>(dirty.Get(1).keys().begin(),
                                       dirty.Get(1).keys().end()),
              c.dirty_keys);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer

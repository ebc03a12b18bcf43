/*
 * Exercises the hybrid windows end to end from the main page's side: each test sends bridge
 * messages for a window id, opens the hybrid page with that id as fragment, and checks the
 * resulting popover, sheet, web view, answers or messages back. The order matters throughout: the
 * opening message files the container, the page open then finds it by id and gives it a web view,
 * and only then is it shown or closed. Tests share one main content view, and the helpers that
 * read answers and messages also drain them, so each check sees only what is new since the last
 * one.
 */
#include "desktop/mac/Desktop/PageWindows/hybrid_window_manager.h"

#include <optional>
#include <string>
#include <vector>

#include "cocoa/Core/js_bridge_message_handler.h"
#include <fstream>

#include "desktop/mac/Desktop/Core/cdn.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/PageWindows/hybrid_window_web_view.h"
#include "desktop/mac/Desktop/PageWindows/lightbox.h"
#include "desktop/mac/Desktop/PageWindows/popover_hybrid_window.h"
#include "desktop/mac/Desktop/PageWindows/sheet_hybrid_window.h"
#include "desktop/mac/Desktop/PageWindows/testing/page_windows_fixture.h"
#include "gtest/gtest.h"
#include "platform/alert.h"
#include "platform/color.h"
#include "platform/event.h"
#include "platform/frame_facts.h"
#include "platform/web_view.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using proto::bridge::FromJs;
using proto::bridge::ToJs;
using Open = FromJs::HybridWindowOpen;
using platform::RectEdge;
using syncer::LogLevel;
using syncer::testing::ScopedLogCapture;

// An unset field is left out of the message altogether, which differs from sending a default: a
// missing arrow lets the popover choose its side, while an explicit NONE does not. Designated
// initializers at the call sites must follow this field order.
struct Geometry {
  std::optional<float> width, height;
  std::optional<Open::ArrowDirection> arrow;
  std::optional<PageRect> anchor;
  std::optional<Open::Style> style;
};

// Serves both openings and updates, since the two messages carry the same payload type. The
// container type is not set here, because only an opening has one to give.
void Fill(Open* open, int32_t id, const Geometry& g) {
  open->set_window_id(id);
  if (g.width) open->set_width(*g.width);
  if (g.height) open->set_height(*g.height);
  if (g.arrow) open->set_arrow_direction(*g.arrow);
  // The anchor is in unzoomed page coordinates, with y growing downwards from the top of the page.
  if (g.anchor) {
    open->mutable_anchor()->set_x(g.anchor->x);
    open->mutable_anchor()->set_y(g.anchor->y);
    open->mutable_anchor()->set_width(g.anchor->width);
    open->mutable_anchor()->set_height(g.anchor->height);
  }
  if (g.style) open->set_style(*g.style);
}

// The type is set after the shared fields; an update built by the sibling helper leaves it unset.
FromJs OpenMessage(int32_t id, Open::Type type, const Geometry& g) {
  FromJs message;
  message.set_op(FromJs::HYBRID_WINDOW_OPEN);
  Fill(message.mutable_hybrid_window_open(), id, g);
  message.mutable_hybrid_window_open()->set_type(type);
  return message;
}

FromJs UpdateMessage(int32_t id, const Geometry& g) {
  FromJs message;
  message.set_op(FromJs::HYBRID_WINDOW_UPDATE);
  Fill(message.mutable_hybrid_window_update(), id, g);
  return message;
}

FromJs ShowMessage(int32_t id) {
  FromJs message;
  message.set_op(FromJs::HYBRID_WINDOW_SHOW);
  message.mutable_hybrid_window_show()->set_window_id(id);
  return message;
}

FromJs CloseMessage(int32_t id) {
  FromJs message;
  message.set_op(FromJs::HYBRID_WINDOW_CLOSE);
  message.mutable_hybrid_window_close()->set_window_id(id);
  return message;
}

// Holds the main content view and the hybrid page's URL for each test. Container pointers handed
// out by the helpers are raw, while the manager's table holds the shared ones, so a test should
// look a container up by id again once it may have left the table.
class HybridWindowTest : public page_windows_testing::PageWindowsFixture {
 protected:
  void SetUp() override {
    PageWindowsFixture::SetUp();
    view_ = OpenMainWindow();
    hybrid_url_ = ResourceUrls::HybridWindowUrl().value_or("");
    // A missing URL becomes an empty string above. Stopping here keeps the test body from running
    // with URLs that are nothing but a fragment.
    ASSERT_FALSE(hybrid_url_.empty());
  }

  HybridWindowManager* Manager() { return PageWindowsOf(view_)->hybrid_window_manager(); }

  // Opens, loads and returns the container `id` of `type`.
  HybridWindow* OpenContainer(int32_t id, Open::Type type, const Geometry& g = {}) {
    // The opening must go first: the page open below looks up the container by the id in its
    // fragment and gets no view if none is filed.
    Request(view_, OpenMessage(id, type, g));
    if (OpenPageWindow(view_, hybrid_url_ + "#" + std::to_string(id)) == nullptr) return nullptr;
    // Drains the answers produced by the opening, so that a test counting answers afterwards
    // starts from zero.
    TakeAnswers(view_);
    return Manager()->WindowForId(id);
  }
  // The cast is unchecked and relies on the type sent in the opening. A null from a failed open
  // passes through it, so callers assert before use.
  PopoverHybridWindow* OpenPopover(int32_t id, const Geometry& g = {}) {
    return static_cast<PopoverHybridWindow*>(OpenContainer(id, Open::POPOVER, g));
  }
  // The fake native side of the popover, which counts how often it was shown and can imitate a
  // click outside it.
  platform::FakePopoverPeer* Peer(PopoverHybridWindow* popover) {
    return context_.PeerOf(popover->popover());
  }
  // Takes everything queued for the page and keeps only the dismissals; other messages are
  // dropped. A second call therefore reports only dismissals that came after the first.
  std::vector<ToJs> Dismissals() {
    std::vector<ToJs> found;
    for (const ToJs& message : TakeToJs(view_)) {
      if (message.op() == ToJs::HYBRID_WINDOW_IMPLICIT_DISMISS) found.push_back(message);
    }
    return found;
  }

  ContentView* view_ = nullptr;
  std::string hybrid_url_;
};

// With no arrow given, the popover goes to the right only if the anchor's lower edge is more than
// 61 points from the top and the anchor starts left of x = 175. Each limit is pinned from both
// sides: 61 against 62, and 174 against 175. An explicit NONE at (100, 200) switches the automatic
// choice off and gives the default edge.
TEST_F(HybridWindowTest, APopoverWithoutArrowOpensRightOfAnAnchorFarFromTheTop) {
  struct Case {
    float anchor_x;
    // Between the anchor's lower edge and the top of the 600-point view.
    float distance;
    std::optional<Open::ArrowDirection> arrow;
    RectEdge expected;
  };
  const Case cases[] = {
      {100, 60, std::nullopt, RectEdge::kMaxY},  {100, 61, std::nullopt, RectEdge::kMaxY},
      {100, 62, std::nullopt, RectEdge::kMaxX},  {100, 200, std::nullopt, RectEdge::kMaxX},
      {175, 200, std::nullopt, RectEdge::kMaxY}, {174, 200, std::nullopt, RectEdge::kMaxX},
      {100, 200, Open::UP, RectEdge::kMinY},     {100, 200, Open::NONE, RectEdge::kMaxY},
  };
  int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.anchor_x << " " << c.distance);
    // The anchor is 10 high, so y is the distance less 10: for 62 it spans 52 to 62 from the top
    // of the page.
    Geometry g{.width = 300, .height = 200, .arrow = c.arrow,
               .anchor = PageRect{c.anchor_x, c.distance - 10, 20, 10}};
    // Each case takes a fresh id and popover, so no stored edge carries over from the case before.
    PopoverHybridWindow* popover = OpenPopover(++id, g);
    ASSERT_NE(popover, nullptr);
    PostFromPage(view_, ShowMessage(id));
    ASSERT_TRUE(popover->popover()->is_shown());
    EXPECT_EQ(popover->popover()->preferred_edge(), c.expected);
    // The automatic edge never becomes the stored one.
    EXPECT_EQ(popover->preferred_edge(), c.arrow == Open::UP ? RectEdge::kMinY : RectEdge::kMaxY);
    PostFromPage(view_, CloseMessage(id));
  }
}

// The arrow points at the anchor, so the popover sits on the opposite side of where it points: UP
// puts it below the anchor (kMinY), LEFT to its right (kMaxX).
TEST_F(HybridWindowTest, ArrowDirectionsChooseTheStoredEdge) {
  struct Case {
    Open::ArrowDirection arrow;
    RectEdge expected;
  };
  const Case cases[] = {{Open::UP, RectEdge::kMinY},
                        {Open::DOWN, RectEdge::kMaxY},
                        {Open::LEFT, RectEdge::kMaxX},
                        {Open::RIGHT, RectEdge::kMinX},
                        {Open::NONE, RectEdge::kMaxY}};
  PopoverHybridWindow* popover = OpenPopover(1, {.width = 100, .height = 100});
  ASSERT_NE(popover, nullptr);
  PostFromPage(view_, ShowMessage(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arrow);
    // Each direction starts from the default edge.
    PostFromPage(view_, UpdateMessage(1, {.arrow = Open::DOWN}));
    // Counted after the reset to DOWN, because that update shows the popover again too. The DOWN
    // and NONE cases keep the edge already in place and still expect one more show, so an update
    // with an arrow repositions even when nothing changes.
    const int shows = Peer(popover)->shows();
    PostFromPage(view_, UpdateMessage(1, {.arrow = c.arrow}));
    EXPECT_EQ(popover->preferred_edge(), c.expected);
    EXPECT_EQ(popover->popover()->preferred_edge(), c.expected);
    EXPECT_EQ(Peer(popover)->shows(), shows + 1) << "a shown popover moves";
  }
}

// A width or a height is what earns an answer, whether or not the container exists. Style or arrow
// alone gets none, so a page waiting for a reply to such an update would wait in vain.
TEST_F(HybridWindowTest, UpdateAnswersOnlyWhenItCarriesASize) {
  struct Case {
    int32_t id;
    Geometry update;
    bool answered;
  };
  const Case cases[] = {
      {1, {.style = Open::DARK_GRAY}, false},
      {1, {.height = 240}, true},
      {1, {.width = 120, .style = Open::WHITE}, true},
      {99, {.height = 10}, true},  // no such container, answered all the same
      {99, {.arrow = Open::UP}, false},
  };
  ASSERT_NE(OpenPopover(1), nullptr);
  for (const Case& c : cases) {
    const int id = Request(view_, UpdateMessage(c.id, c.update));
    const auto answers = TakeAnswers(view_);
    // Must be fatal: the checks below index the first answer.
    ASSERT_EQ(answers.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      EXPECT_EQ(answers[0].request_id, id);
      // Zero bytes means that no field is set: the answer only confirms that the update was
      // handled.
      EXPECT_EQ(answers[0].response.ByteSizeLong(), 0u);
    }
  }
}

TEST_F(HybridWindowTest, SizesAndAnchorsScaleWithThePageZoom) {
  // Set before anything opens, so both containers below are sized under the doubled zoom.
  FakeView(view_)->SetZoomFactor(2.0);
  PopoverHybridWindow* popover =
      OpenPopover(1, {.width = 150, .height = 100, .anchor = PageRect{10, 20, 30, 40}});
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(popover->popover()->content_size(), (platform::Size{300, 200}));
  // The page rectangle is doubled and then flipped to the view's bottom-left origin: x is 10 × 2 =
  // 20, the size is 60 × 80, and y is 600 − 20 × 2 − 80 = 480.
  EXPECT_EQ(popover->anchor_rect(), platform::MakeRect(20, 600 - 40 - 80, 60, 80));
  // The hybrid page takes the same zoom as its frame; otherwise a doubled popover would hold
  // content at normal size.
  EXPECT_FLOAT_EQ(static_cast<float>(popover->web_view()->view()->zoom_factor()), 2.0f);

  // The sheet's hybrid page is never opened here: the opening message alone files the container
  // and sizes its window.
  Request(view_, OpenMessage(2, Open::MODAL_DIALOG, {.width = 200, .height = 150}));
  auto* sheet = static_cast<SheetHybridWindow*>(Manager()->WindowForId(2));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->window()->content_rect().size, (platform::Size{400, 300}));
}

// Escape only notifies the page. The sheet stays attached until the page answers with a close
// message, which lets the page refuse or ask first.
TEST_F(HybridWindowTest, EscapeInASheetTellsThePageAndLeavesTheSheetOpen) {
  auto* sheet = static_cast<SheetHybridWindow*>(
      OpenContainer(7, Open::MODAL_DIALOG, {.width = 300, .height = 200}));
  ASSERT_NE(sheet, nullptr);
  PostFromPage(view_, ShowMessage(7));
  ASSERT_EQ(WindowOf(view_)->attached_sheet(), sheet->window());
  // A true result means the window consumed the key, so it is not passed on for other handling.
  EXPECT_TRUE(sheet->window()->PerformKeyEquivalent(platform::Event::KeyEvent(
      platform::EventType::kKeyDown, {}, 0, 0, sheet->window()->window_number(), "\x1b", "\x1b",
      false, 53)));
  const auto dismissals = Dismissals();
  ASSERT_EQ(dismissals.size(), 1u);
  EXPECT_EQ(dismissals[0].hybrid_window_implicit_dismiss().window_id(), 7);
  EXPECT_FALSE(dismissals[0].hybrid_window_implicit_dismiss().is_accept());
  // Escape carries the same flag as a click outside, so the page cannot tell the two apart by it.
  EXPECT_TRUE(dismissals[0].hybrid_window_implicit_dismiss().is_background_click());
  EXPECT_EQ(WindowOf(view_)->attached_sheet(), sheet->window());

  PostFromPage(view_, CloseMessage(7));
  EXPECT_EQ(WindowOf(view_)->attached_sheet(), nullptr);
  // A closed sheet stays filed under its id.
  EXPECT_EQ(Manager()->WindowForId(7), sheet);
}

// Follows a popover through three outside clicks: reported, ignored while an alert is up, and
// reported again once the alert is answered. None of them closes it.
TEST_F(HybridWindowTest, AClickOutsideAPopoverTellsThePageAndOnlyCloseClosesIt) {
  PopoverHybridWindow* popover = OpenPopover(3, {.width = 100, .height = 100});
  ASSERT_NE(popover, nullptr);
  PostFromPage(view_, ShowMessage(3));
  Peer(popover)->SimulateDismiss();
  const auto dismissals = Dismissals();
  ASSERT_EQ(dismissals.size(), 1u);
  EXPECT_EQ(dismissals[0].hybrid_window_implicit_dismiss().window_id(), 3);
  EXPECT_TRUE(dismissals[0].hybrid_window_implicit_dismiss().is_background_click());
  EXPECT_TRUE(popover->popover()->is_shown());

  // While the page's alert runs as a sheet, clicks outside pass by.
  FromJs dialog;
  dialog.set_op(FromJs::RUN_MODAL_DIALOG);
  dialog.mutable_run_modal_dialog()->set_title("Discard?");
  dialog.mutable_run_modal_dialog()->add_button_labels("Discard");
  dialog.mutable_run_modal_dialog()->add_button_labels("Keep");
  Request(view_, dialog);
  // Fatal because the next line reads the last alert, which is undefined on an empty list.
  ASSERT_FALSE(desktop_.alerts().empty());
  ASSERT_TRUE(desktop_.alerts().back().open);
  Peer(popover)->SimulateDismiss();
  EXPECT_TRUE(Dismissals().empty());
  EXPECT_TRUE(popover->popover()->is_shown());
  // Picks the second label added above, "Keep", in the most recent alert.
  ASSERT_TRUE(desktop_.AnswerAlert(desktop_.alerts().size() - 1,
                                   platform::kAlertSecondButtonReturn));
  // The end of the alert has to be processed before the popover reports clicks again.
  platform_.RunUntilIdle();
  Peer(popover)->SimulateDismiss();
  EXPECT_EQ(Dismissals().size(), 1u);

  PostFromPage(view_, CloseMessage(3));
  // Unlike a sheet, a closed popover leaves the table, and its id no longer finds anything.
  EXPECT_EQ(Manager()->WindowForId(3), nullptr);
  platform_.Settle();
}

// Both the URL and the id decide. An unknown id on the hybrid page is refused with an error line;
// any other page is refused without that line, even when its fragment names a filed container. The
// id is read leniently: "+5" and "5abc" both reach container 5.
TEST_F(HybridWindowTest, OnlyTheHybridPageWithAKnownIdGetsAView) {
  ASSERT_NE(OpenPopover(5), nullptr);
  struct Case {
    std::string url;
    bool opens;
    bool logs_unknown;
  };
  const Case cases[] = {
      {hybrid_url_ + "#5", true, false},
      {hybrid_url_ + "#12", false, true},
      {hybrid_url_, false, true},  // no fragment reads as id 0
      {hybrid_url_ + "#+5", true, false},
      {hybrid_url_ + "#5abc", true, false},
      {"https://drux.example/tools/hybrid-window.html#5", false, false},
      {main_url_ + "#5", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ScopedLogCapture log;
    EXPECT_EQ(OpenPageWindow(view_, c.url) != nullptr, c.opens);
    EXPECT_EQ(log.Contains(LogLevel::ERROR, "Unknown hybrid window ID"), c.logs_unknown);
  }
  // Repeats one refusal to check that the line names the id, which the loop's shorter match does
  // not show.
  ScopedLogCapture log;
  EXPECT_EQ(OpenPageWindow(view_, hybrid_url_ + "#12"), nullptr);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Unknown hybrid window ID 12"));
}

// One preloaded view is lent to the first window that needs it, and returns when that window
// closes. A window opened in the meantime gets a view of its own.
TEST_F(HybridWindowTest, TheWarmedViewServesOneWindowAtATime) {
  // Needs no opening message first, since this fragment names no container.
  platform::WebView* warm = OpenPageWindow(view_, hybrid_url_ + "#warmup");
  ASSERT_NE(warm, nullptr);
  EXPECT_TRUE(Manager()->can_use_cached_web_view());

  PopoverHybridWindow* first = OpenPopover(1, {.width = 10});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->web_view()->view(), warm);
  PopoverHybridWindow* second = OpenPopover(2, {.width = 10});
  ASSERT_NE(second, nullptr);
  // The first popover still holds the warmed view, although it has not been shown yet: the loan
  // starts when the page is opened.
  EXPECT_NE(second->web_view()->view(), warm);

  PostFromPage(view_, ShowMessage(1));
  PostFromPage(view_, CloseMessage(1));
  // The second popover is still open here, so it is the closing of the first alone that frees the
  // view.
  EXPECT_TRUE(Manager()->can_use_cached_web_view());
  PopoverHybridWindow* third = OpenPopover(3, {.width = 10});
  ASSERT_NE(third, nullptr);
  // Compares pointers, so this is the very view that was warmed up and not another one loaded
  // later.
  EXPECT_EQ(third->web_view()->view(), warm);
  platform_.Settle();
}

// Has a popover and a sheet up at once, so that closing the main window must deal with both kinds.
TEST_F(HybridWindowTest, ClosingTheMainWindowClosesEverySheetAndPopover) {
  PopoverHybridWindow* popover = OpenPopover(1, {.width = 10, .height = 10});
  auto* sheet = static_cast<SheetHybridWindow*>(OpenContainer(2, Open::MODAL_DIALOG));
  ASSERT_NE(popover, nullptr);
  ASSERT_NE(sheet, nullptr);
  PostFromPage(view_, ShowMessage(1));
  PostFromPage(view_, ShowMessage(2));
  ASSERT_TRUE(popover->popover()->is_shown());
  ASSERT_EQ(WindowOf(view_)->attached_sheet(), sheet->window());
  view_->WindowWillClose();
  // Looked up by id, not through the earlier pointer, because the popover may be gone once it
  // leaves the table.
  EXPECT_EQ(Manager()->WindowForId(1), nullptr);
  EXPECT_EQ(WindowOf(view_)->attached_sheet(), nullptr);
  platform_.Settle();
}

// The style comes with the opening, before the popover has its web view,
// or with a later update.
TEST_F(HybridWindowTest, StylesSetTheBackgroundBeneathThePage) {
  // Background and appearance are chosen separately: DARK_THEME joins a dark appearance to a white
  // background, while DARK_GRAY has the same appearance over a clear one.
  struct Case {
    Open::Style style;
    bool with_open;
    platform::Color background;
    std::string appearance;
  };
  const Case cases[] = {
      {Open::DARK_GRAY, false, platform::kClearColor, PopoverHybridWindow::kAppearanceVibrantDark},
      {Open::WHITE, false, platform::kWhiteColor, platform::kAppearanceNameAqua},
      {Open::DARK_THEME, false, platform::kWhiteColor, PopoverHybridWindow::kAppearanceVibrantDark},
      {Open::DARK_GRAY, true, platform::kClearColor, PopoverHybridWindow::kAppearanceVibrantDark},
      {Open::WHITE, true, platform::kWhiteColor, platform::kAppearanceNameAqua},
  };
  int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.style << (c.with_open ? " with the opening" : ""));
    // A new popover for each case keeps the previous style from hiding one that was not applied.
    PopoverHybridWindow* popover =
        c.with_open ? OpenPopover(++id, {.style = c.style}) : OpenPopover(++id);
    ASSERT_NE(popover, nullptr);
    if (!c.with_open) PostFromPage(view_, UpdateMessage(id, {.style = c.style}));
    EXPECT_EQ(popover->web_view()->view()->background_color(), c.background);
    EXPECT_EQ(popover->appearance_name(), c.appearance);
    EXPECT_EQ(popover->background_style(), c.style);
  }
}

// Only a link the user clicked in the hybrid page leaves it; what a script,
// a timer or a frame starts is cancelled and opens nothing.
TEST_F(HybridWindowTest, OnlyLinksTheUserClickedLeaveForTheProgramOrTheBrowser) {
  using platform::FrameFacts;
  using platform::NavigationPolicy;
  using platform::NavigationType;
  // What may become of a navigation. Only kStays lets the hybrid page's view load the URL; the
  // others cancel it there, and differ in where the URL goes and whether a warning is logged.
  enum Outcome {
    kStays,
    kOpenedOutside,
    kToProgram,
    // Clicked, but of a scheme that leaves for no program.
    kRefusedScheme,
    // Not the user's: a WARN line.
    kBlocked,
  };
  constexpr bool kClick = true;
  const FrameFacts page_frame = FrameFacts::Of({true, hybrid_url_ + "#1"});
  const FrameFacts sub_frame = FrameFacts::Of({false, "https://ads.test/"});
  // The defaults describe an activated link without a gesture and without frame details, so a row
  // states only what departs from that.
  struct Case {
    const char* name;
    std::string url;  // empty: the hybrid page
    Outcome outcome;
    bool gesture = false;
    NavigationType type = NavigationType::kLinkActivated;
    FrameFacts source = {};
    FrameFacts target = {};
  };
  // The gesture decides, not the navigation type: an activated mail link without one is blocked,
  // while a script's move during a click is let out. A sub-frame as source or target blocks even a
  // clicked link. The scheme then picks the way out: web and mail links open outside, "drux" links
  // go to the program, and file or ssh links go nowhere.
  const Case cases[] = {
      {"the hybrid page, loaded by the program", "", kStays, false, NavigationType::kOther},
      {"the picker, from the page's script", "https://drux.example/-/bitmoji/picker?x=1", kStays,
       false, NavigationType::kOther},
      {"a web link clicked", "https://drux.example/-/other", kOpenedOutside, kClick,
       NavigationType::kLinkActivated, page_frame, page_frame},
      {"a mail link clicked", "mailto:someone@example.com", kOpenedOutside, kClick},
      {"a form sent on a click", "https://news.test/a", kOpenedOutside, kClick,
       NavigationType::kFormSubmitted},
      {"a product link clicked", "drux://open/abcAAthrd01", kToProgram, kClick},
      {"a file link clicked", "file:///etc/passwd", kRefusedScheme, kClick},
      {"another program's link clicked", "ssh://host/", kRefusedScheme, kClick},
      {"a script's move", "https://news.test/a?s=secret", kBlocked, false,
       NavigationType::kOther},
      {"a timer's product link", "drux://open/abcAAthrd01", kBlocked, false,
       NavigationType::kOther},
      {"a mail link without a gesture", "mailto:someone@example.com", kBlocked},
      {"a frame the page inserts on a click", "https://news.test/frame", kBlocked, kClick,
       NavigationType::kOther, page_frame, sub_frame},
      {"the page's handler of a click moves it", "https://news.test/a", kOpenedOutside, kClick,
       NavigationType::kOther},
      {"the page's handler of a click follows a product link", "drux://open/abcAAthrd01",
       kToProgram, kClick, NavigationType::kOther},
      {"a product link clicked in a sub-frame", "drux://open/abcAAthrd01", kBlocked, kClick,
       NavigationType::kLinkActivated, sub_frame, sub_frame},
      {"a sub-frame moving the page", "https://news.test/a", kBlocked, kClick,
       NavigationType::kLinkActivated, sub_frame, page_frame},
      {"a link loading into a sub-frame", "https://news.test/a", kBlocked, kClick,
       NavigationType::kLinkActivated, page_frame, sub_frame},
  };
  PopoverHybridWindow* popover = OpenPopover(1);
  ASSERT_NE(popover, nullptr);
  auto* page = static_cast<platform::FakeWebView*>(popover->web_view()->view());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both lists grow over the whole loop, so each case compares against the counts from just
    // before it.
    const size_t opened = desktop_.services()->opened_urls().size();
    const size_t drux = shell_.drux_urls.size();
    platform::NavigationAction action;
    action.request.url = c.url.empty() ? hybrid_url_ + "#1" : c.url;
    action.user_gesture = c.gesture;
    action.type = c.type;
    action.source_frame = c.source;
    action.target_frame = c.target;
    ScopedLogCapture log;
    // A link that opens outside is cancelled here as well, which leaves the hybrid page in its
    // window.
    EXPECT_EQ(page->SimulateNavigationAction(action),
              c.outcome == kStays ? NavigationPolicy::kAllow : NavigationPolicy::kCancel);
    EXPECT_EQ(desktop_.services()->opened_urls().size(),
              opened + (c.outcome == kOpenedOutside ? 1 : 0));
    EXPECT_EQ(shell_.drux_urls.size(), drux + (c.outcome == kToProgram ? 1 : 0));
    // A clicked link of a refused scheme is dropped without this warning, which is kept for
    // navigations the user did not start.
    EXPECT_EQ(log.Contains(LogLevel::WARN, "did not start"), c.outcome == kBlocked);
    // The script's move carries this word in its query. Its warning must not write out that part
    // of the URL, since logs outlive the page.
    EXPECT_FALSE(log.ContainsAnywhere("secret"));
  }
}

// A message has to come from the main frame and from an app page. The message used is a close for
// the popover's own id, so whether the popover is still shown tells whether the bridge acted on
// it.
TEST_F(HybridWindowTest, OnlyTheHybridMainFrameOnAnAppPageReachesTheBridge) {
  PopoverHybridWindow* popover = OpenPopover(4, {.width = 10, .height = 10});
  ASSERT_NE(popover, nullptr);
  PostFromPage(view_, ShowMessage(4));
  auto* page = static_cast<platform::FakeWebView*>(popover->web_view()->view());
  // Script message handlers are registered on the content controller, so a separate one keeps the
  // hybrid page's messages apart from the main page's.
  EXPECT_NE(page->configuration().user_content_controller,
            FakeView(view_)->configuration().user_content_controller);
  struct Case {
    bool main_frame;
    std::string frame_url;
    bool reaches;
  };
  // The accepted case must stay last: it closes the popover, after which a refusal could no longer
  // be told from an acceptance.
  const Case cases[] = {
      {false, hybrid_url_, false},
      {true, "https://evil.example/", false},
      {true, hybrid_url_ + "#4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame_url);
    platform::ScriptMessage message;
    message.handler_name = JsBridgeMessageHandler::kHandleBinaryMessage;
    FromJs close = CloseMessage(4);
    // Set by hand because this message is posted straight to the hybrid view, not through the
    // helpers that send from the main page.
    close.set_request_id(1);
    message.body = bridge_testing::Encode(close);
    message.main_frame = c.main_frame;
    message.frame_url = c.frame_url;
    page->PostScriptMessage(message);
    EXPECT_EQ(popover->popover()->is_shown(), !c.reaches);
  }
  platform_.Settle();
}

TEST_F(HybridWindowTest, ALightboxFrameInAPopoverIsPlacedFromThatPopover) {
  // Above its anchor: the anchor is (10, 490, 20, 10) in the 600-point main
  // view, whose window content starts at (100, 200) on the screen, so the
  // 300 × 200 popover sits at (-30, 700).
  PopoverHybridWindow* popover = OpenPopover(
      1, {.width = 300, .height = 200, .arrow = Open::DOWN, .anchor = PageRect{10, 100, 20, 10}});
  ASSERT_NE(popover, nullptr);
  PostFromPage(view_, ShowMessage(1));
  // The picture is in place before any lightbox asks for it, named from the hash and file name
  // sent below. The temporary stream closes at the end of the statement, so the bytes are written
  // by then.
  std::ofstream(container_->SyncerForUserId(kUserA)->cdn()->Directory() + "/Pic1-a.png") << "png";

  struct Case {
    std::optional<int32_t> hybrid_window_id;
    platform::Rect expected;
  };
  // The page frame (5, 10, 40, 20) is flipped inside its own view and moved to the screen. In the
  // popover at (−30, 700), 200 high: x = −30 + 5 = −25, y = 700 + 200 − 10 − 20 = 870. In the main
  // view at (100, 200), 600 high: x = 105, y = 200 + 600 − 10 − 20 = 770. An unknown id gives an
  // empty rectangle, not the main view's.
  const Case cases[] = {
      {1, platform::MakeRect(-25, 870, 40, 20)},
      {std::nullopt, platform::MakeRect(105, 770, 40, 20)},
      {42, platform::Rect()},  // no such window
  };
  for (const Case& c : cases) {
    FromJs message;
    message.set_op(FromJs::OPEN_LIGHTBOX);
    message.mutable_open_lightbox()->set_thread_id("abcAAthrd01");
    message.mutable_open_lightbox()->mutable_file()->set_hash("Pic1");
    message.mutable_open_lightbox()->mutable_file()->set_name("a.png");
    FromJs::OpenLightbox::SourceFrame* frame =
        message.mutable_open_lightbox()->mutable_source_frame();
    frame->set_x(5);
    frame->set_y(10);
    frame->set_width(40);
    frame->set_height(20);
    // Left unset, the frame is measured from the main page.
    if (c.hybrid_window_id) frame->set_hybrid_window_id(*c.hybrid_window_id);
    Request(view_, message);
    std::vector<bridge_testing::Answer> answers;
    // The answer may arrive after the request returns. Each poll drains the queue, so the answers
    // are gathered outside the lambda; otherwise the one that ends the wait would be lost.
    RunUntil([&] {
      for (auto& answer : TakeAnswers(view_)) answers.push_back(answer);
      return !answers.empty();
    });
    // The request is answered once even for the unknown window id, where only the source frame is
    // missing.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(PageWindowsOf(view_)->lightbox_manager()->current_lightbox()->source_frame(),
              c.expected);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

// The page's requests of its window: the FromJs operations the content view
// answers. Each handler holds the view weakly (the view owns the bridge,
// which owns the handlers); a responder handler answers exactly once on
// every path.

#include <set>
#include <string>
#include <utility>

#include "bridge.pb.h"
#include "cocoa/Core/js_native_bridge.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "platform/weak_ptr.h"
#include "syncer/core/base/utf8.h"

using proto::bridge::FromJs;
using proto::bridge::FromJsResponse;

namespace {

// Page strings that are not UTF-8 read as empty.
std::string Utf8OrEmpty(const std::string& text) {
  return syncer::IsValidUtf8(text) ? text : std::string();
}

}  // namespace

void ContentView::InitJsBridgeHandlers() {
  const platform::WeakPtr<ContentView> weak = weak_factory_.GetWeakPtr();
  auto plain = [this, weak](FromJs::Op op, void (*handle)(ContentView*, const FromJs&)) {
    bridge_->HandleOp(op, platform::BindWeak(weak, handle));
  };

  plain(FromJs::WATCHDOG_PONG,
        [](ContentView* view, const FromJs&) { view->DidReceiveWatchdogPong(); });
  bridge_->HandleOpWithResponder(
      FromJs::WILL_SEND_PROXIED_REQUEST, [](const FromJs&, JsNativeBridge::Responder responder) {
        ContentWebViewRouting::WillSendProxiedRequest();
        responder.Respond(FromJsResponse());
      });

  plain(FromJs::LOCAL_HISTORY_STATE_CHANGE, [](ContentView* view, const FromJs& message) {
    const FromJs::LocalHistoryStateChange& state = message.local_history_state_change();
    view->SetEditorUndoState(state.can_undo(), state.can_redo());
  });
  plain(FromJs::SET_OPEN_MOLE_OBJECT_IDS, [](ContentView* view, const FromJs& message) {
    std::set<std::string> ids;
    for (const std::string& id : message.set_open_mole_object_ids().object_ids()) {
      ids.insert(Utf8OrEmpty(id));
    }
    view->SetMoleObjectIds(std::move(ids));
  });
  plain(FromJs::SET_ACTIVE_DOCUMENT_EDITOR, [](ContentView* view, const FromJs& message) {
    const FromJs::SetActiveDocumentEditor& editor = message.set_active_document_editor();
    view->SetActiveDocumentEditorId(
        editor.has_document_id() ? std::optional(Utf8OrEmpty(editor.document_id()))
                                 : std::nullopt);
  });
  plain(FromJs::DID_RENDER_APP, [](ContentView* view, const FromJs&) { view->DidRenderApp(); });
  plain(FromJs::VIEW_STATE_CHANGE, [](ContentView* view, const FromJs& message) {
    const FromJs::ViewStateChange& state = message.view_state_change();
    view->SetViewState(state.drawer_pinned(), state.has_conversation(),
                       state.showing_conversation());
  });
}

void ContentView::DidRenderApp() {
  rendered_app_ = true;
  if (delegate_ != nullptr) delegate_->ContentViewDidRenderApp(this);
}

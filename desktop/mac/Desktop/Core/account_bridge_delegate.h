// The engine side of a window's script bridge: a window of an account (its
// content view) derives from this, supplies the page's side (ExecuteJs and
// ExecuteJsBlocking), and the bridge's engine steps run on the account's
// operation queue through the account's request handlers.
//
// The window holds its account's engine owner for as long as it lives, so
// the engine outlives every step the bridge starts for it.
//
// Thread contract: as JsNativeBridgeDelegate: SyncerOperationQueue on the
// main thread, the engine steps on the operation queue.

#ifndef DESKTOP_MAC_DESKTOP_CORE_ACCOUNT_BRIDGE_DELEGATE_H_
#define DESKTOP_MAC_DESKTOP_CORE_ACCOUNT_BRIDGE_DELEGATE_H_

#include <memory>
#include <string>

#include "cocoa/Core/js_native_bridge.h"

class Syncer;

class AccountBridgeDelegate : public JsNativeBridgeDelegate {
 public:
  // `syncer` must not be null.
  explicit AccountBridgeDelegate(std::shared_ptr<Syncer> syncer);
  ~AccountBridgeDelegate() override;

  // Null once the account's queues are stopped: the bridge then answers
  // nothing more.
  platform::OperationQueue* SyncerOperationQueue() override;
  bool LoadData(const proto::handlers::LoadData_Request& request,
                proto::handlers::LoadData_Response* response,
                syncer::Changes* changes) override;
  bool CallHandler(proto::handlers::Handler handler,
                   const std::string& request_binary,
                   std::string* response_binary,
                   syncer::Changes* changes) override;
  void SetNavActionId(const std::string& nav_action_id) override;
  void ClearNavActionId() override;

  const std::shared_ptr<Syncer>& syncer() const { return syncer_; }

 private:
  const std::shared_ptr<Syncer> syncer_;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_ACCOUNT_BRIDGE_DELEGATE_H_

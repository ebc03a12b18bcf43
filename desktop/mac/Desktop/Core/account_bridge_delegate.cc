/*
 * Forwards the script bridge's engine calls to the account's Syncer, which it shares ownership of
 * for its whole life. Nothing is kept or altered on the way, and the operation queue is asked for
 * anew at each call, so a queue that has gone is seen at once.
 */
#include "desktop/mac/Desktop/Core/account_bridge_delegate.h"

#include <utility>

#include "desktop/mac/Desktop/Core/syncer.h"
#include "syncer/core/base/log.h"

AccountBridgeDelegate::AccountBridgeDelegate(std::shared_ptr<Syncer> syncer)
    : syncer_(std::move(syncer)) {
  // Checked once here; the member is const, so the methods below use it without a test.
  CHECK(syncer_ != nullptr);
}

AccountBridgeDelegate::~AccountBridgeDelegate() = default;

platform::OperationQueue* AccountBridgeDelegate::SyncerOperationQueue() {
  return syncer_->operation_queue();
}

bool AccountBridgeDelegate::LoadData(
    const proto::handlers::LoadData_Request& request,
    proto::handlers::LoadData_Response* response, syncer::Changes* changes) {
  return syncer_->LoadData(request, response, changes);
}

bool AccountBridgeDelegate::CallHandler(proto::handlers::Handler handler,
                                        const std::string& request_binary,
                                        std::string* response_binary,
                                        syncer::Changes* changes) {
  return syncer_->CallHandler(handler, request_binary, response_binary, changes);
}

void AccountBridgeDelegate::SetNavActionId(const std::string& nav_action_id) {
  syncer_->SetNavActionId(nav_action_id);
}

void AccountBridgeDelegate::ClearNavActionId() { syncer_->ClearNavActionId(); }

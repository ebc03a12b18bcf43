#include "desktop/mac/Desktop/WebView/linked_account_data.h"

#include "bridge.pb.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "platform/platform.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"

std::vector<std::string> LinkedAccountData::OtherSignedInUserIds(const std::string& user_id) {
  std::vector<std::string> others;
  const Application* container = Application::instance();
  if (container == nullptr) return others;
  for (const auto& [id, account] : *container->multi_account().accounts()) {
    if (id != user_id) others.push_back(id);
  }
  return others;
}

void LinkedAccountData::AddLinkedAccountDataForUserId(const std::string& user_id,
                                                      proto::bridge::ToJs* message) {
  message->set_op(proto::bridge::ToJs::UPDATE_LINKED_ACCOUNT_DATA);
  syncer::LinkedAccountData* entry = message->mutable_update_linked_account_data()
                                         ->mutable_changes()
                                         ->mutable_data()
                                         ->add_linked_account_data();
  entry->set_user_id(user_id);
  entry->set_data_usec(platform::Platform::Current()->wall_clock()->NowMicros());
  const Application* container = Application::instance();
  const Syncer* syncer = container != nullptr ? container->SyncerForUserId(user_id) : nullptr;
  entry->set_unseen_signals_count(syncer != nullptr ? static_cast<int64_t>(syncer->UnreadCount())
                                                    : 0);
}

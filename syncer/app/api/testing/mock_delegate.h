// A gmock Delegate for tests of the engine's callbacks toward the shell.

#ifndef SYNCER_APP_API_TESTING_MOCK_DELEGATE_H_
#define SYNCER_APP_API_TESTING_MOCK_DELEGATE_H_

#include <string>

#include "api.pb.h"
#include "gmock/gmock.h"
#include "syncer.pb.h"
#include "syncer/app/api/delegate.h"

namespace syncer::testing {

class MockDelegate : public Delegate {
 public:
  MOCK_METHOD(void, ApplyChanges, (const Changes& changes), (override));
  MOCK_METHOD(void, ClientShouldSignOut,
              (proto::api::SignOutReason_Code reason, const std::string& user_id),
              (override));
  MOCK_METHOD(void, SavingPayloadsChanged, (bool saving), (override));
  MOCK_METHOD(void, ShowNotifications,
              (const google::protobuf::RepeatedPtrField<Notification>&
                   notifications),
              (override));
  MOCK_METHOD(void, UpdateUnsavedChanges, (const UnsavedChanges& unsaved),
              (override));
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_API_TESTING_MOCK_DELEGATE_H_

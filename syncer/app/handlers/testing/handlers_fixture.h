// The world of a handler test: an account store on leveldb's in-memory
// environment with a settable clock, an engine (created, not started) over a
// scripted fake server API and a recording delegate, its Handlers, a change
// set of the bridge's kind, and a log capture. Seed writes server objects
// into the store as a sync answer would.
//
// Thread contract: built and torn down on the test's thread.

#ifndef SYNCER_APP_HANDLERS_TESTING_HANDLERS_FIXTURE_H_
#define SYNCER_APP_HANDLERS_TESTING_HANDLERS_FIXTURE_H_

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "handlers_enum.pb.h"
#include "leveldb/env.h"
#include "syncer.pb.h"
#include "syncer/app/api/testing/fake_api.h"
#include "syncer/app/api/testing/recording_delegate.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/object.h"
#include "syncer/core/store/testing/fake_network_delegate.h"

namespace syncer::testing {

class FaultInjectionEnv;

// The field numbers a record marks dirty, in order: of `object`, or of its
// `dirty` list itself.
template <typename Record>
std::vector<int> Dirty(const Record& object) {
  return {object.dirty().begin(), object.dirty().end()};
}
inline std::vector<int> Dirty(
    const google::protobuf::RepeatedField<int32_t>& dirty) {
  return {dirty.begin(), dirty.end()};
}

class HandlersFixture : public ::testing::Test {
 protected:
  static constexpr char kUserId[] = "abcAEuser01";

  HandlersFixture();
  ~HandlersFixture() override;

  void SetUp() override;
  void TearDown() override;

  Handlers* handlers() const { return application_->handlers(); }

  // Runs handler `number` through Handlers::Call with `request` serialized;
  // on true parses the answer into `response` (may be null).
  bool Call(proto::handlers::Handler number,
            const google::protobuf::MessageLite& request,
            google::protobuf::MessageLite* response);
  // The same with raw request bytes; `response` receives the raw answer.
  bool CallBytes(proto::handlers::Handler number, const std::string& request,
                 std::string* response);

  // Writes server objects into the store as one sync answer.
  void Seed(std::initializer_list<const Object*> objects);
  // Reads an object back; false when absent.
  bool Load(const std::string& id, Object* out);

  // How many change sets the engine has handed its delegate, and the ids of
  // those handed on from the `since`th on, in order (an id per change set
  // that holds it): what server answers merged reach the windows with.
  size_t Broadcasts() const;
  std::vector<std::string> BroadcastIds(size_t since) const;

  // A server id of the given type character and number, sharing the
  // first three characters "abc" ("abcA" + type + number, 11 long).
  static std::string ServerId(char type, int number);

  // Builders of server objects (sequence 1, nothing dirty).
  static Thread MakeThread(const std::string& id, const std::string& title);
  static Document MakeDocument(const std::string& id,
                               const std::string& thread_id);
  static Folder MakeFolder(const std::string& id, const std::string& title);
  static User MakeUser(const std::string& id, const std::string& name);
  static Message MakeMessage(const std::string& id,
                             const std::string& thread_id,
                             const std::string& text);

  FakeClock clock_;
  std::unique_ptr<leveldb::Env> env_;
  FakeNetworkDelegate network_delegate_;
  RecordingDelegate delegate_;
  FakeApi api_;
  ScopedTempDir resources_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<Application> application_;
  Changes changes_{Changes::Source::CLIENT, &clock_};
  std::unique_ptr<ScopedLogCapture> log_;
};

// Puts a FaultInjectionEnv in front of `*env`, which moves to `*base`, and
// returns it.
FaultInjectionEnv* InjectFaults(std::unique_ptr<leveldb::Env>* env,
                                std::unique_ptr<leveldb::Env>* base);

// A handler fixture `Base` whose store can be made to refuse writes through
// `faulty_` (tests include fault_injection_env.h to call it).
template <typename Base>
class FailingStore : public Base {
 protected:
  FailingStore() { faulty_ = InjectFaults(&this->env_, &base_env_); }

  std::unique_ptr<leveldb::Env> base_env_;
  FaultInjectionEnv* faulty_ = nullptr;
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_HANDLERS_TESTING_HANDLERS_FIXTURE_H_

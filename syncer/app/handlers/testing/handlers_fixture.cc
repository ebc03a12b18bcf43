/*
 * Runs handlers against a real store kept in an in-memory environment. SetUp opens the database
 * and then builds the application on it; TearDown releases them in reverse. Call serializes a
 * request and goes through CallBytes, which passes changes_ to the handler, while Seed brings
 * records in as a network update. Tests then read the results back through Load and the delegate's
 * recorded broadcasts.
 */
#include "syncer/app/handlers/testing/handlers_fixture.h"

#include <utility>

#include "api.pb.h"
#include "leveldb/helpers/memenv.h"
#include "syncer/core/store/type.h"
#include "syncer/db/testing/fault_injection_env.h"

namespace syncer::testing {

HandlersFixture::HandlersFixture()
    : env_(leveldb::NewMemEnv(leveldb::Env::Default())) {}

HandlersFixture::~HandlersFixture() = default;

void HandlersFixture::SetUp() {
  api_.Reset();
  database_ = std::make_unique<Database>(&clock_);
  // The environment has to be set before Open, which creates the store's files in it.
  database_->SetEnvForTesting(env_.get());
  ASSERT_TRUE(database_->Open(kUserId, "/handlers", "https://fake.invalid",
                              /*wipe=*/false, /*create_if_missing=*/true,
                              /*migrate=*/false, nullptr, nullptr));
  database_->SetNetworkDelegate(&network_delegate_);
  ASSERT_TRUE(database_->Initialize());
  application_ = std::make_unique<Application>(
      &api_, database_.get(), &delegate_, resources_.path(),
      /*use_updater=*/false);
  log_ = std::make_unique<ScopedLogCapture>();
}

void HandlersFixture::TearDown() {
  // Nothing may stay blocked on a held answer.
  api_.StopAcceptingRequests();
  // The application was given a raw pointer to the database, so it must be destroyed first.
  application_.reset();
  database_.reset();
}

bool HandlersFixture::Call(proto::handlers::Handler number,
                           const google::protobuf::MessageLite& request,
                           google::protobuf::MessageLite* response) {
  std::string answer;
  // The partial form skips protobuf's check for required fields, so a test can send an incomplete
  // request.
  if (!CallBytes(number, request.SerializePartialAsString(), &answer)) {
    return false;
  }
  // Reached only on success; a failed call leaves `response` untouched. An answer that does not
  // parse fails the test, yet Call still returns true.
  if (response != nullptr) EXPECT_TRUE(response->ParseFromString(answer));
  return true;
}

bool HandlersFixture::CallBytes(proto::handlers::Handler number,
                                const std::string& request,
                                std::string* response) {
  return handlers()->Call(number, request, response, &changes_);
}

void HandlersFixture::Seed(std::initializer_list<const Object*> objects) {
  proto::api::SyncerResponse answer;
  for (const Object* object : objects) {
    // A failed ASSERT returns from Seed only; the calling test goes on unless it checks for fatal
    // failures.
    ASSERT_TRUE(Type::AddCopyToPayload(answer.mutable_payloads(), *object));
  }
  // A change set of its own keeps the seeded records out of changes_.
  Changes changes(Changes::Source::SYNC, &clock_);
  ASSERT_TRUE(database_->UpdateFromNetwork(answer, &changes, Source::PARTIAL));
}

bool HandlersFixture::Load(const std::string& id, Object* out) {
  return database_->LoadObject(id, out, /*follow_temp_ids=*/true);
}

size_t HandlersFixture::Broadcasts() const {
  return delegate_.calls().applied.size();
}

std::vector<std::string> HandlersFixture::BroadcastIds(size_t since) const {
  const std::vector<Changes> applied = delegate_.calls().applied;
  std::vector<std::string> ids;
  // `since` is an earlier result of Broadcasts. With 2 then and 5 now, entries 2, 3 and 4 are
  // gathered; repeated ids are kept.
  for (size_t i = since; i < applied.size(); ++i) {
    ids.insert(ids.end(), applied[i].ids().begin(), applied[i].ids().end());
  }
  return ids;
}

std::string HandlersFixture::ServerId(char type, int number) {
  std::string digits = std::to_string(number);
  // Pads the number to six digits: type 'X' and 42 give "abcAX000042". The min keeps the
  // subtraction from wrapping below zero, so a longer number is simply not padded.
  return "abcA" + std::string(1, type) +
         std::string(6 - std::min<size_t>(6, digits.size()), '0') + digits;
}

Thread HandlersFixture::MakeThread(const std::string& id,
                                   const std::string& title) {
  Thread thread;
  thread.set_id(id);
  thread.set_sequence(1);
  thread.set_title(title);
  return thread;
}

Document HandlersFixture::MakeDocument(const std::string& id,
                                       const std::string& thread_id) {
  Document document;
  document.set_id(id);
  document.set_sequence(1);
  // Only the id is set; a test that needs the thread itself must seed it separately.
  document.set_thread_id(thread_id);
  return document;
}

Folder HandlersFixture::MakeFolder(const std::string& id,
                                   const std::string& title) {
  Folder folder;
  folder.set_id(id);
  folder.set_sequence(1);
  folder.set_title(title);
  return folder;
}

User HandlersFixture::MakeUser(const std::string& id, const std::string& name) {
  User user;
  user.set_id(id);
  user.set_sequence(1);
  user.set_name(name);
  return user;
}

Message HandlersFixture::MakeMessage(const std::string& id,
                                     const std::string& thread_id,
                                     const std::string& text) {
  Message message;
  message.set_id(id);
  message.set_sequence(1);
  message.set_thread_id(thread_id);
  message.set_text(text);
  return message;
}

// Wraps `env` in a fault-injecting environment and moves the original into `base`. The wrapper
// keeps a raw pointer to the original, so `base` must outlive `env`. The returned pointer is owned
// by `env`. A store already given the old pointer goes on using it without faults.
FaultInjectionEnv* InjectFaults(std::unique_ptr<leveldb::Env>* env,
                                std::unique_ptr<leveldb::Env>* base) {
  *base = std::move(*env);
  auto faulty = std::make_unique<FaultInjectionEnv>(base->get());
  // Taken before the move below, which leaves `faulty` null.
  FaultInjectionEnv* injected = faulty.get();
  *env = std::move(faulty);
  return injected;
}

}  // namespace syncer::testing

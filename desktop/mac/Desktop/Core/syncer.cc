/*
 * Keeps one account's engine running: it opens and primes the store, builds the engine on it and
 * drives it through two queues and a push channel. Create runs Init, which must succeed before the
 * other methods are used. Going to the foreground or background changes the sockets at once and
 * puts the engine's part on the serial updating queue, so starts and stops run in the order asked.
 * Blocks hold raw engine pointers, so when an opened account is released its queues go to a shared
 * drain, and the engine is freed, and the store wiped if wanted, after they have drained.
 */
#include "desktop/mac/Desktop/Core/syncer.h"

#include <atomic>
#include <utility>

#include "desktop/mac/Desktop/Core/account_notifications.h"
#include "desktop/mac/Desktop/Core/api.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/cdn.h"
#include "desktop/mac/Desktop/Core/delegate.h"
#include "desktop/mac/Desktop/Core/guarded_delete.h"
#include "desktop/mac/Desktop/Core/push_channel.h"
#include "desktop/mac/Desktop/Core/queue_drain.h"
#include "handlers.pb.h"
#include "metrics.pb.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "platform/user_notifications.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/mac_api.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/preferences.h"

namespace {
// Counts EngineParts and not Syncers: an engine whose Syncer is gone still counts until the drain
// lets go of it.
std::atomic<int> engines_alive{0};
}  // namespace

// The engine and what it is built on, released together once no queue
// block can reach them any more: the engine first, then the server
// interface, the engine delegate and last the store.
struct Syncer::EngineParts {
  EngineParts() { engines_alive.fetch_add(1); }
  ~EngineParts() {
    application.reset();
    api.reset();
    delegate.reset();
    database.reset();
    engines_alive.fetch_sub(1);
  }

  // Init hands raw pointers down this list: `api` gets the delegate, and `application` gets all
  // three above it, so it is made last and released first.
  std::unique_ptr<syncer::Database> database;
  std::unique_ptr<Delegate> delegate;
  std::unique_ptr<syncer::MacAPI> api;
  std::unique_ptr<syncer::Application> application;
  // Set by StopQueues: the server interface stays stopped, even after an
  // engine stop that was already queued resumes it.
  std::atomic<bool> requests_stopped{false};
};

namespace {

platform::Platform* CurrentPlatform() { return platform::Platform::Current(); }

// Whether both of the account's store folders may be deleted.
bool StoreMayBeDeleted(const std::string& user_id, const std::string& directory,
                       const std::string& api_base_url) {
  // WipeDatabase is given no version, so a folder of either one that fails the check refuses the
  // whole wipe.
  for (const char* version : {syncer::Database::kSchemaVersion,
                              syncer::Database::kRocksSchemaVersion}) {
    if (!MayDeleteInside(directory, syncer::Database::DatabasePath(
                                        user_id, directory, api_base_url,
                                        version))) {
      return false;
    }
  }
  return true;
}

// The store must be closed by now. The paths are checked here too, as a wipe on close may be asked
// for without OpenStore ever having checked them.
void WipeStore(const std::string& user_id, const std::string& directory,
               const std::string& api_base_url) {
  if (!StoreMayBeDeleted(user_id, directory, api_base_url)) {
    LOG(ERROR) << "Not wiping the database of " << user_id;
    return;
  }
  LOG(INFO) << "Wiping the database of " << user_id;
  syncer::Database::WipeDatabase(user_id, directory, api_base_url);
}

void ClearSpotlightInitialized(syncer::Database* database,
                               const std::string& user_id) {
  if (!database->preferences()->Set(Syncer::kSpotlightInitialized, "")) {
    LOG(ERROR) << "Could not clear " << Syncer::kSpotlightInitialized << " of "
               << user_id;
  }
}

}  // namespace

// --- Construction and release ----------------------------------------------

int Syncer::EnginesAlive() { return engines_alive.load(); }

std::shared_ptr<Syncer> Syncer::Create(Account account, Host host,
                                       bool wipe_database, bool active,
                                       Services services) {
  // Built in two steps because Init uses weak_from_this, which gives an empty pointer until a
  // shared_ptr owns the object. When Init fails, the destructor has to cope with the half-built
  // state.
  auto syncer = std::make_shared<Syncer>(PassKey(), std::move(account),
                                         std::move(host), active, services);
  if (!syncer->Init(wipe_database)) return nullptr;
  return syncer;
}

Syncer::Syncer(PassKey, Account account, Host host, bool active,
               Services services)
    : active_(active),
      account_(std::move(account)),
      host_(std::move(host)),
      services_(services),
      data_directory_(Application::Directory()),
      last_unsaved_changes_(std::make_unique<syncer::UnsavedChanges>()),
      drain_(QueueDrain::Create()) {}

// The order matters: the engine is built on an open store, Spotlight needs the primed data and the
// channel needs the engine. On false, the parts made so far stay for the destructor to release.
bool Syncer::Init(bool wipe_database) {
  platform::Platform* platform = CurrentPlatform();
  // Inbox updates may overlap on this queue; engine starts and stops go to the serial one, where
  // they cannot overtake one another.
  operation_queue_ = platform->NewOperationQueue(
      kOperationQueueName, platform::QueueKind::kConcurrent);
  updating_queue_ = platform->NewOperationQueue(kUpdatingQueueName,
                                                platform::QueueKind::kSerial);
  engine_ = std::make_unique<EngineParts>();
  // Takes a weak pointer, as the delegate can outlive the Syncer while the queues drain.
  engine_->delegate = std::make_unique<Delegate>(
      weak_from_this(), user_id(), services_.accounts_delegate);
  api_ = std::make_shared<const API>(account_, host_);
  cdn_ = CDN::Create(api_);
  notifications_ = std::make_shared<AccountNotifications>(
      cdn_, services_.accounts_delegate);

  if (!OpenStore(wipe_database)) return false;
  if (wipe_database) WipeElementStaticResources();
  syncer::Database* database = engine_->database.get();
  database->EnableThumbnailParcels();
  engine_->api = std::make_unique<syncer::MacAPI>(
      engine_->delegate.get(), host_.api_base_url(), account_.session_token(),
      host_.cdn_base_url(), user_id());
  engine_->application = std::make_unique<syncer::Application>(
      engine_->api.get(), database, engine_->delegate.get(),
      ElementResourcesDirectory(), /*use_updater=*/false);
  // Only what arrives over the NOTIFY socket raises system notifications.
  engine_->application->SetNotificationSource(syncer::Source::NOTIFY);

  // Filled from the store first, then used to build the indexes; SetUpSpotlight reuses it, so the
  // threads are not loaded twice.
  syncer::ChangesData primed;
  if (!database->InitializeObjects(primed.mutable_data()) ||
      !database->InitializeIndexes(primed.data(), nullptr)) {
    LOG(ERROR) << "Could not prime the database of " << user_id();
    return false;
  }
  SetUpSpotlight(primed);
  channel_ = std::make_unique<PushChannel>(account_, engine_->application.get(),
                                           database, services_.windows, drain_);
  return true;
}

bool Syncer::OpenStore(bool wipe_database) {
  const std::string api_base_url = host_.api_base_url();
  // Open is told to do the wipe itself, so the paths are checked beforehand. A refusal fails the
  // whole start and does not open the store with its old data.
  if (wipe_database &&
      !StoreMayBeDeleted(user_id(), data_directory_, api_base_url)) {
    LOG(ERROR) << "Not opening the database of " << user_id()
               << ": it cannot be wiped safely";
    return false;
  }
  engine_->database = std::make_unique<syncer::Database>(
      CurrentPlatform()->wall_clock());
  if (!engine_->database->Open(user_id(), data_directory_, api_base_url,
                               wipe_database, /*create_if_missing=*/true,
                               /*migrate=*/false, nullptr, nullptr)) {
    LOG(ERROR) << "Could not open the database of " << user_id();
    return false;
  }
  return true;
}

Syncer::~Syncer() {
  weak_factory_.InvalidateWeakPtrs();
  // The sockets' queues go to the drain before the engine does.
  channel_.reset();
  // Must go before the engine: the indexer's blocks use the raw store pointer, and destroying the
  // indexer waits for the running block and finishes a wipe already asked for.
  spotlight_.reset();
  if (engine_ == nullptr) return;
  if (engine_->database == nullptr || !engine_->database->db()) {
    // Not opened: nothing ran and nothing is wiped.
    drain_->Retire(std::move(operation_queue_));
    drain_->Retire(std::move(updating_queue_));
    return;
  }
  // Blocks still running may be in server calls: those end now, and the
  // engine goes once no block can reach it.
  engine_->requests_stopped.store(true);
  if (engine_->api != nullptr) engine_->api->StopAcceptingRequests();
  drain_->Retire(std::move(operation_queue_));
  drain_->Retire(std::move(updating_queue_));
  std::shared_ptr<EngineParts> engine(std::move(engine_));
  // The closure uses copies and not `this`, which may be gone when it runs. It frees the engine
  // first, so the store is closed before its folders are deleted.
  drain_->WhenDrained([engine, wipe = wipe_database_on_close_,
                       user = user_id(), directory = data_directory_,
                       api_base_url = host_.api_base_url()]() mutable {
    engine.reset();
    if (wipe) WipeStore(user, directory, api_base_url);
  });
}

// --- Updating --------------------------------------------------------------

void Syncer::RunUpdatingStep(std::function<void(syncer::Application*)> step) {
  // Without a queue or engine the step is dropped. The block captures the engine parts and not
  // `this`, since the destructor keeps those parts until this queue has drained. StopQueues leaves
  // this queue in place, so an engine stop can still be queued after it.
  if (updating_queue_ == nullptr || engine_ == nullptr) return;
  EngineParts* engine = engine_.get();
  updating_queue_->AddOperation([engine, step = std::move(step)] {
    step(engine->application.get());
    // An engine stop resumes the server interface as it ends.
    if (engine->requests_stopped.load()) engine->api->StopAcceptingRequests();
  });
}

void Syncer::WillBecomeActive() {
  active_ = true;
  EnterForeground(true);
}

void Syncer::WillBecomeInactive() {
  active_ = false;
  EnterBackground();
}

void Syncer::ConnectUnlessWanted(int socket) {
  if (channel_ != nullptr && !channel_->Wanted(socket)) channel_->Connect(socket);
}

// NOTIFY is connected for an inactive account too, while LISTEN is for the active one. When the
// account is inactive the engine only updates in the background, and `update_inbox` has no effect.
void Syncer::EnterForeground(bool update_inbox) {
  ConnectUnlessWanted(PushChannel::kNotify);
  if (!active_) {
    RunUpdatingStep(
        [](syncer::Application* engine) { engine->StartBackgroundUpdating(); });
    return;
  }
  ConnectUnlessWanted(PushChannel::kListen);
  RunUpdatingStep([update_inbox](syncer::Application* engine) {
    engine->StartUpdating(update_inbox);
  });
}

// NOTIFY stays connected and the engine goes on saving; StopUpdating below ends both.
void Syncer::EnterBackground() {
  if (channel_ != nullptr) channel_->Disconnect(PushChannel::kListen);
  RunUpdatingStep([](syncer::Application* engine) {
    engine->StopUpdating(/*keep_saving=*/true, /*background=*/true);
  });
}

void Syncer::StartUpdatingInBackgroundMode() {
  ConnectUnlessWanted(PushChannel::kNotify);
  RunUpdatingStep(
      [](syncer::Application* engine) { engine->StartBackgroundUpdating(); });
}

void Syncer::StopUpdating() {
  if (channel_ != nullptr) {
    channel_->Disconnect(PushChannel::kListen);
    channel_->Disconnect(PushChannel::kNotify);
  }
  RunUpdatingStep([](syncer::Application* engine) {
    engine->StopUpdating(/*keep_saving=*/false, /*background=*/false);
  });
}

void Syncer::StopQueues() {
  // Stands ahead of the guard, so it is repeated on each call; the guard keeps the operation queue
  // from being retired twice here.
  if (spotlight_ != nullptr) spotlight_->StopQueues();
  if (queues_stopped_) return;
  queues_stopped_ = true;
  if (engine_ != nullptr && engine_->api != nullptr) {
    // The flag comes before the stop. A step on the updating queue may resume the server interface
    // at this moment and reads the flag as it ends: if it is set, the step stops the interface
    // again. In the other order the step could resume after this stop, still read false and leave
    // requests open.
    engine_->requests_stopped.store(true);
    engine_->api->StopAcceptingRequests();
  }
  drain_->Retire(std::move(operation_queue_));
}

void Syncer::UpdateInbox(std::function<void(bool)> callback) {
  platform::MainLoop* loop = CurrentPlatform()->main_loop();
  if (operation_queue_ == nullptr) {
    LOG(WARN) << "No inbox update for " << user_id() << ": queues stopped";
    // Posted as on the normal path, so the callback runs from the main loop whether or not the
    // queues are stopped.
    if (callback) loop->Post([callback] { callback(false); });
    return;
  }
  syncer::Application* engine = engine_->application.get();
  operation_queue_->AddOperation([engine, loop, callback = std::move(callback)] {
    const bool ok = engine->UpdateInbox(/*user_initiated=*/false);
    if (callback) loop->Post([callback, ok] { callback(ok); });
  });
}

void Syncer::UploadMetrics() { engine_->application->UploadMetrics(); }

// --- Metrics, flags, Spotlight, live-app resources --------------------------

void Syncer::RecordMetric(const std::string& name) { RecordMetric(name, {}); }

void Syncer::RecordMetric(
    const std::string& name,
    const std::vector<std::pair<std::string, std::string>>& args) {
  proto::metrics::Metric metric;
  metric.set_name(name);
  for (const auto& [key, value] : args) {
    proto::metrics::Metric::Argument* argument = metric.add_arguments();
    argument->set_name(key);
    argument->set_value(value);
  }
  engine_->application->metrics()->Record(metric);
}

void Syncer::GetRolloutState(proto::rollouts::RolloutState* state) {
  engine_->database->preferences()->GetRolloutState(state);
}

void Syncer::WipeSpotlight() {
  syncer::Database* database = engine_->database.get();
  // Without an indexer a mark from an earlier run may still be stored, so it is cleared on its
  // own.
  if (spotlight_ == nullptr) {
    ClearSpotlightInitialized(database, user_id());
    return;
  }
  // Forgotten only once the items are gone: no later start looks for items
  // of an index that was never built. The wipe runs even when the queues
  // stop before its turn, and the store outlives the indexer.
  spotlight_->WipeSpotlightData([database, user = user_id()] {
    ClearSpotlightInitialized(database, user);
  });
}

bool Syncer::SpotlightEnabled() const {
  if (host_.enable_mac_spotlight()) return true;
  LOG(INFO) << "Spotlight disabled per company policy.";
  return false;
}

std::string Syncer::ElementResourcesDirectory() const {
  // With user u1 and directory /data this is /data/u1.staticResources, so accounts do not share a
  // folder.
  return data_directory_ + "/" + user_id() + ".staticResources";
}

void Syncer::WipeElementStaticResources() {
  const std::optional<size_t> removed =
      RemoveFolderInside(data_directory_, ElementResourcesDirectory());
  if (!removed) return;
  LOG(INFO) << "Removed " << *removed << " element static resources files";
}

// The stored mark decides what happens. Disabled with an empty mark needs nothing; disabled with a
// mark removes the items and clears it. Enabled with the current version uses the index as it is;
// enabled with an empty or different mark wipes it and builds it from `primed`. Without a factory
// `spotlight_` stays null, which StopQueues and WipeSpotlight check for.
void Syncer::SetUpSpotlight(const syncer::ChangesData& primed) {
  if (services_.spotlight == nullptr) return;
  syncer::Preferences* preferences = engine_->database->preferences();
  const std::string built_for = preferences->Get(kSpotlightInitialized);
  if (!SpotlightEnabled()) {
    if (built_for.empty()) return;
    LOG(INFO) << "Found Spotlight data, removing.";
    services_.spotlight->WipeOldSpotlightData(data_directory_, user_id());
    {
      // Destroying the indexer stops its queue, which runs the wipe to its
      // end first.
      std::unique_ptr<SpotlightIndexer> indexer =
          services_.spotlight->New(user_id(), this);
      indexer->WipeSpotlightData(nullptr);
    }
    // The scope above has waited for the wipe, so the mark can be cleared here without a
    // completion.
    ClearSpotlightInitialized(engine_->database.get(), user_id());
    return;
  }
  spotlight_ = services_.spotlight->New(user_id(), this);
  if (built_for == kSpotlightStorageVersion) return;
  services_.spotlight->WipeOldSpotlightData(data_directory_, user_id());
  LOG(INFO) << "Initializing Spotlight data for " << user_id() << " with "
            << primed.data().threads_size()
            << " threads from the syncer database";
  // The indexer and the store outlive the indexer's queue.
  SpotlightIndexer* spotlight = spotlight_.get();
  syncer::Database* database = engine_->database.get();
  // `primed` is a local of Init and may be gone when the queue gets here; the shared pointer lets
  // the closure be copied without copying the data.
  auto copy = std::make_shared<syncer::ChangesData>(primed);
  spotlight->WipeSpotlightData([spotlight, database, copy, user = user_id()] {
    spotlight->UpdateSpotlightFromChanges(*copy);
    // Queued behind the planned updates, so the mark is written last. If this block never gets its
    // turn, the old mark remains and the next start builds the index again.
    spotlight->PerformBlock([database, user] {
      if (!database->preferences()->Set(kSpotlightInitialized,
                                        kSpotlightStorageVersion)) {
        LOG(ERROR) << "Could not record the Spotlight data of " << user;
        return;
      }
      LOG(INFO) << "Spotlight data initialized for " << user;
    });
  });
}

// --- The push channel -----------------------------------------------------------

void Syncer::SendPresence(const syncer::Session& session, int64_t window_index) {
  // Without a channel the call is dropped and not kept for later; the same holds for the three
  // methods below.
  if (channel_ != nullptr) channel_->SendPresence(session, window_index);
}

void Syncer::RecordRootIdsSubscription(std::vector<std::string> root_ids,
                                       int32_t window_index) {
  if (channel_ != nullptr) {
    channel_->RecordRootIdsSubscription(std::move(root_ids), window_index);
  }
}

void Syncer::RemoveRootIdsSubscriptionForWindowIndex(int64_t window_index) {
  if (channel_ != nullptr) {
    channel_->RemoveRootIdsSubscriptionForWindowIndex(window_index);
  }
}

void Syncer::SendTransientSections(const syncer::TransientSections& sections,
                                   const std::string& thread_id) {
  if (channel_ != nullptr) channel_->SendTransientSections(sections, thread_id);
}

// --- The engine delegate's main-thread half ---------------------------------

void Syncer::ShowNotifications(
    std::vector<platform::UserNotification> notifications) {
  notifications_->Show(std::move(notifications));
}

void Syncer::UpdateUnsavedChanges(const syncer::UnsavedChanges& summary) {
  *last_unsaved_changes_ = summary;
}

// --- Engine steps of the windows' script bridges ----------------------------

bool Syncer::LoadData(const proto::handlers::LoadData_Request& request,
                      proto::handlers::LoadData_Response* response,
                      syncer::Changes* changes) {
  // Runs on the calling thread, past both queues; so does CallHandler, which takes request and
  // response in serialized form.
  return engine_->application->handlers()->LoadData(request, response, changes);
}

bool Syncer::CallHandler(proto::handlers::Handler handler,
                         const std::string& request_binary,
                         std::string* response_binary,
                         syncer::Changes* changes) {
  return engine_->application->handlers()->Call(handler, request_binary,
                                                 response_binary, changes);
}

void Syncer::SetNavActionId(const std::string& nav_action_id) {
  engine_->application->metrics()->SetNavActionId(nav_action_id);
}

void Syncer::ClearNavActionId() {
  engine_->application->metrics()->ClearNavActionId();
}

// --- Properties ------------------------------------------------------------

syncer::Application* Syncer::application() const {
  return engine_ != nullptr ? engine_->application.get() : nullptr;
}

syncer::Database* Syncer::database() const {
  return engine_ != nullptr ? engine_->database.get() : nullptr;
}

bool Syncer::empty() const { return engine_->database->Empty(); }

uint64_t Syncer::UnreadCount() const {
  const syncer::LocalIndexes* indexes = engine_->database->local_indexes();
  // Each count is widened before the sum: 3 unseen signals and 2 unread threads give 5.
  return static_cast<uint64_t>(indexes->SignalsNumUnseen()) +
         static_cast<uint64_t>(indexes->MessageThreadsNumUnread());
}

bool Syncer::SpotlightDebugEnabled() {
  // Read on each call, so a changed default takes effect without a new indexer.
  return CurrentPlatform()->defaults()->GetBool(kSpotlightDebugDefault);
}

// Asked on the indexer's queue; `engine_` is still there because the destructor resets
// `spotlight_` before it moves the engine away.
syncer::Database* Syncer::SpotlightDatabase() { return engine_->database.get(); }

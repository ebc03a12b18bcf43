#include "syncer/app/engine/application.h"

#include <set>

#include "api.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/api/delegate.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/backlog_loop.h"
#include "syncer/app/runtime/bulk_download_loop.h"
#include "syncer/app/runtime/checksum_loop.h"
#include "syncer/app/runtime/element_resource_store.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/metrics_loop.h"
#include "syncer/app/runtime/parcels_loop.h"
#include "syncer/app/runtime/partial_handler.h"
#include "syncer/app/runtime/pending_parcels_loop.h"
#include "syncer/app/runtime/save_payloads_loop.h"
#include "syncer/app/runtime/updater.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/preferences.h"

namespace syncer {

namespace {

constexpr float kUpdaterTimeoutSeconds = 15;
constexpr double kPartialTimeoutSeconds = 60;
constexpr int kPartialRetries = 1;
constexpr double kBacklogFirstPassSeconds = 60;

// A type this client does not know parses as an absent one, which would read
// as the default, PAYLOADS.
bool IsPayloadsResource(const proto::api::SyncerResource& resource) {
  if (resource.has_type()) {
    return resource.type() == proto::api::SyncerResource::PAYLOADS;
  }
  return resource.unknown_fields().empty();
}

}  // namespace

Application::Application(API* api, Database* database, Delegate* delegate,
                         const std::string& resources_directory,
                         bool use_updater)
    : api_(api),
      database_(database),
      delegate_(delegate),
      use_updater_(use_updater),
      save_api_(api->Copy()),
      metrics_(std::make_unique<Metrics>(database->clock())),
      resource_store_(std::make_unique<ElementResourceStore>(
          database, resources_directory)),
      notification_source_(Source::LISTEN) {
  checksum_loop_ = std::make_unique<ChecksumLoop>(api_, database_, delegate_);
  save_payloads_loop_ = std::make_unique<SavePayloadsLoop>(
      save_api_.get(), database_, delegate_, metrics_.get());
  metrics_loop_ = std::make_unique<MetricsLoop>(api_, metrics_.get());
  bulk_download_loop_ = std::make_unique<BulkDownloadLoop>(
      api_, database_, delegate_, checksum_loop_.get());
  parcels_loop_ = std::make_unique<ParcelsLoop>(api_, database_, delegate_);
  pending_parcels_loop_ = std::make_unique<PendingParcelsLoop>(
      api_, database_, delegate_, resource_store_.get());
  backlog_loop_ = std::make_unique<BacklogLoop>(api_, database_, delegate_);
  partial_handler_ = std::make_unique<PartialHandler>(this, metrics_.get());
  updater_ = Updater::New(this, metrics_.get());
  database_->SetNetworkDelegate(this);
  handlers_ = std::make_unique<Handlers>(database_, this);
}

Application::~Application() {
  // Returns once no store thread is inside one of our callbacks.
  database_->SetNetworkDelegate(nullptr);
  StopUpdating(/*keep_saving=*/false, /*background=*/false);
  updater_.reset();
  partial_handler_.reset();
  backlog_loop_.reset();
  pending_parcels_loop_.reset();
  parcels_loop_.reset();
  bulk_download_loop_.reset();
  metrics_loop_.reset();
  save_payloads_loop_.reset();
  checksum_loop_.reset();
  resource_store_.reset();
  handlers_.reset();
  metrics_.reset();
  save_api_.reset();
}

// --- Starting and stopping ------------------------------------------------

void Application::StartUpdating(bool update_inbox) {
  handlers_->Start();
  save_payloads_loop_->Start();
  save_payloads_loop_->ExecuteNow();
  backlog_loop_->Stop();
  partial_handler_->Start();
  updater_->Start();
  if (update_inbox) UpdateInbox(/*user_initiated=*/false);

  bulk_download_loop_->SetChecksumLoopAllowed(true);
  checksum_loop_->Start();
  metrics_loop_->Start();
  parcels_loop_->Start();
  pending_parcels_loop_->Start();
  bulk_download_loop_->Start();
  // The checksum loop's first pass comes when the bulk downloads are done.
  bulk_download_loop_->ExecuteNow();
  parcels_loop_->ExecuteNow();
  pending_parcels_loop_->ExecuteNow();
  metrics_loop_->ExecuteNow();
}

void Application::StartBackgroundUpdating() {
  save_payloads_loop_->Start();
  backlog_loop_->Start();
  backlog_loop_->Schedule(kBacklogFirstPassSeconds);
  save_payloads_loop_->ExecuteNow();
}

void Application::StopUpdating(bool keep_saving, bool background) {
  // Requests in flight are cancelled and new ones refused, so loop bodies and
  // workers blocked in an exchange return at once.
  api_->StopAcceptingRequests();
  // Withdrawn first: a bulk pass ending now cannot restart the checksum loop.
  bulk_download_loop_->SetChecksumLoopAllowed(false);
  checksum_loop_->Stop();
  handlers_->Stop();
  if (background) {
    backlog_loop_->Start();
    backlog_loop_->Schedule(kBacklogFirstPassSeconds);
  } else {
    bulk_download_loop_->Stop();
    parcels_loop_->Stop();
    pending_parcels_loop_->Stop();
    backlog_loop_->Stop();
  }
  metrics_loop_->Stop();
  // Stopped while requests are still refused, so no worker starts an
  // exchange the stop would have to wait out.
  partial_handler_->Stop();
  updater_->Stop();
  api_->ResumeAcceptingRequests();

  if (keep_saving) {
    SavePayloads(0);
  } else {
    save_api_->StopAcceptingRequests();
    save_payloads_loop_->Stop();
    save_api_->ResumeAcceptingRequests();
    save_payloads_loop_->EndSavingState();
  }
}

// --- The inbox ------------------------------------------------------------

bool Application::UpdateInbox(bool user_initiated) {
  proto::rollouts::RolloutState rollouts;
  database_->preferences()->GetRolloutState(&rollouts);
  if (use_updater_) return updater_->Update({}, kUpdaterTimeoutSeconds);
  if (rollouts.partial_eventual_sync()) {
    return partial_handler_->Await(user_initiated, ID::Guid(),
                                   proto::handlers::UpdateInbox::FIRST_RESPONSE,
                                   kPartialTimeoutSeconds, kPartialRetries);
  }
  return UpdateInboxNow(user_initiated);
}

bool Application::UpdateInboxNow(bool user_initiated) {
  proto::api::PartialRequest request;
  database_->GetPartialRequest(&request);
  request.set_user_initiated(user_initiated);
  proto::api::SyncerResponse response;
  if (request.min_updated_usec() < 1) {
    return api_->ZeroPartial(request, &response) &&
           UpdateFromNetwork(response, Source::ZERO_PARTIAL);
  }
  return api_->Partial(request, &response) &&
         UpdateFromNetwork(response, Source::PARTIAL);
}

// --- The funnel -----------------------------------------------------------

bool Application::UpdateFromNetwork(const proto::api::SyncerResponse& response,
                                    Source_Type source,
                                    const std::string& root_id,
                                    Changes* changes) {
  CHECK(changes != NULL);
  if (!database_->UpdateFromNetwork(response, changes, source)) return false;
  MarkAnsweredRootSafeToOpen(root_id);
  changes->Log(source);
  delegate_->ApplyChanges(*changes);
  QueueBulkPayloads(response);
  ShowNotifications(response, source);
  return true;
}

void Application::MarkAnsweredRootSafeToOpen(const std::string& root_id) {
  if (root_id.size() != 11) return;
  std::string thread_id;
  switch (ID::Type(db::Slice(root_id))) {
    case proto::id::THREAD:
    case proto::id::FOLDER:
      thread_id = root_id;
      break;
    case proto::id::DOCUMENT: {
      Document document;
      if (!database_->LoadObject(root_id, &document, false) ||
          document.thread_id().size() != 11) {
        return;
      }
      thread_id = document.thread_id();
      break;
    }
    default:
      return;
  }
  // "temp:" and six characters is 11 long too, and only server ids can be
  // marked.
  if (ID::IsTempId(db::Slice(thread_id))) {
    LOG(INFO) << "Not marking temporary root " << thread_id
              << " safe to open";
    return;
  }
  database_->MarkRootIdSafeToOpen(thread_id);
}

void Application::QueueBulkPayloads(
    const proto::api::SyncerResponse& response) {
  if (response.resources_size() == 0) return;
  LOG(INFO) << "BULK Server sent " << response.resources_size()
            << " bulk payloads to download";
  for (const proto::api::SyncerResource& resource : response.resources()) {
    if (IsPayloadsResource(resource)) {
      bulk_download_loop_->Download(resource.url());
    }
  }
}

void Application::ShowNotifications(const proto::api::SyncerResponse& response,
                                    Source_Type source) {
  const auto& notifications = response.payloads().notifications();
  if (source != notification_source_ || notifications.empty()) return;
  delegate_->ShowNotifications(notifications);
  LOG(DATA) << Source_Type_Name(source) << ": " << notifications.size()
            << " NOTIFICATION";
}

bool Application::BackgroundUpdate(int* changed) {
  return BackgroundUpdate("", changed);
}

bool Application::BackgroundUpdate(const std::string& object_id,
                                   int* changed) {
  proto::api::BacklogRequest request;
  database_->GetBacklogRequest(&request);
  if (!object_id.empty()) request.set_object_id(object_id);
  proto::api::SyncerResponse response;
  if (!api_->Backlog(request, &response)) return false;
  Changes changes(Changes::Source::SYNC, database_->clock());
  if (!database_->UpdateFromNetwork(response, &changes, Source::BACKLOG)) {
    return false;
  }
  changes.Log(Source::BACKLOG);
  delegate_->ApplyChanges(changes);
  if (changed != nullptr) *changed = static_cast<int>(changes.ids().size());
  return true;
}

void Application::SetNotificationSource(Source_Type source) {
  notification_source_ = source;
}

// --- Shell requests -------------------------------------------------------

void Application::SavePayloads() { SavePayloads(0); }

void Application::UploadMetrics() { metrics_loop_->ExecuteNow(); }

void Application::DebugChecksumNow() { checksum_loop_->DebugExecuteNow(); }

bool Application::GetResourceFilePath(const std::string& element_config_id,
                                      const std::string& version,
                                      const std::string& path,
                                      std::string* out) {
  return resource_store_->GetLocalResourcePath(element_config_id, version,
                                               path, out);
}

// --- The store's callbacks ------------------------------------------------

void Application::SavePayloads(double delay) {
  save_payloads_loop_->Schedule(delay);
}

void Application::DownloadParcels() { parcels_loop_->ExecuteNow(); }

void Application::ProcessPendingParcels() {
  pending_parcels_loop_->ExecuteNow();
}

bool Application::ShouldRequestThumbnailParcelsOnUpdate() {
  proto::rollouts::RolloutState rollouts;
  database_->preferences()->GetRolloutState(&rollouts);
  return !rollouts.skip_parcel_prefetch();
}

void Application::RecordMetric(const std::string& name) {
  metrics_->Record(name);
}

void Application::RecordMetric(const std::string& name,
                               const std::map<std::string, std::string>& args) {
  metrics_->Record(name, args);
}

}  // namespace syncer

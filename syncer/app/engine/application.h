// The engine of one signed-in account.
//
// The shell's per-account owner opens the account's store and server API and
// creates the Application with them. It owns the account's metrics, live-app
// resource store, background loops, inbox workers and request handlers; it
// asks the loops for saves, parcels and metrics on the store's behalf (it is
// the store's network delegate); it starts and stops the runtime as the
// program moves between foreground, background and stopped; and every sync
// response a loop does not merge itself passes through UpdateFromNetwork,
// which merges it and reports the result to the shell.
//
// Thread contract: the Application has no lock of its own. The start and stop
// operations are called by the shell one at a time; the notification source
// is set before updating starts. UpdateFromNetwork, UpdateInbox and the
// network-delegate operations run on any thread, concurrently; the store
// serialises the writes.

#ifndef SYNCER_APP_ENGINE_APPLICATION_H_
#define SYNCER_APP_ENGINE_APPLICATION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "syncer/app/runtime/engine.h"
#include "syncer/core/store/network_delegate.h"

namespace proto::api {
class SyncerResponse;
}  // namespace proto::api

namespace syncer {

class API;
class BacklogLoop;
class BulkDownloadLoop;
class Changes;
class ChecksumLoop;
class Clock;
class Database;
class Delegate;
class ElementResourceStore;
class Handlers;
class Metrics;
class MetricsLoop;
class ParcelsLoop;
class PartialHandler;
class PendingParcelsLoop;
class SavePayloadsLoop;
class Updater;
enum Source_Type : int;

class Application : public Engine, private NetworkDelegate {
 public:
  // None of `api`, `database` and `delegate` is owned; all must outlive the
  // Application. `resources_directory` holds the live-app resource files.
  // Starts nothing.
  Application(API* api, Database* database, Delegate* delegate,
              const std::string& resources_directory, bool use_updater);
  ~Application() override;

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Foreground updating; with `update_inbox` the inbox is brought up to date
  // before the other loops start.
  void StartUpdating(bool update_inbox);
  // Background updating: saving and the backlog poll.
  void StartBackgroundUpdating();
  // With `background` the backlog poll goes on; with `keep_saving` saving
  // does.
  void StopUpdating(bool keep_saving, bool background);

  // Engine.
  API* api() const override { return api_; }
  Database* database() const override { return database_; }
  Metrics* metrics() const override { return metrics_.get(); }
  ElementResourceStore* resource_store() const override {
    return resource_store_.get();
  }
  bool UpdateInbox(bool user_initiated) override;
  using Engine::UpdateFromNetwork;
  bool UpdateFromNetwork(const proto::api::SyncerResponse& response,
                         Source_Type source, const std::string& root_id,
                         Changes* changes) override;
  bool GetResourceFilePath(const std::string& element_config_id,
                           const std::string& version, const std::string& path,
                           std::string* out) override;

  // One synchronous backlog request; `changed` (may be null) receives the
  // number of distinct objects it changed.
  bool BackgroundUpdate(const std::string& object_id, int* changed);
  bool BackgroundUpdate(int* changed);

  void SetNotificationSource(Source_Type source);

  // Asks for a save now.
  void SavePayloads();
  void UploadMetrics();
  void DebugChecksumNow();

  Handlers* handlers() const { return handlers_.get(); }

  // Tests look at which loops run.
  ChecksumLoop* checksum_loop_for_testing() const {
    return checksum_loop_.get();
  }
  SavePayloadsLoop* save_payloads_loop_for_testing() const {
    return save_payloads_loop_.get();
  }
  MetricsLoop* metrics_loop_for_testing() const { return metrics_loop_.get(); }
  BulkDownloadLoop* bulk_download_loop_for_testing() const {
    return bulk_download_loop_.get();
  }
  ParcelsLoop* parcels_loop_for_testing() const { return parcels_loop_.get(); }
  PendingParcelsLoop* pending_parcels_loop_for_testing() const {
    return pending_parcels_loop_.get();
  }
  BacklogLoop* backlog_loop_for_testing() const { return backlog_loop_.get(); }

 private:
  // NetworkDelegate, called by the store from whatever thread writes.
  void SavePayloads(double delay) override;
  void DownloadParcels() override;
  void ProcessPendingParcels() override;
  bool ShouldRequestThumbnailParcelsOnUpdate() override;
  void RecordMetric(const std::string& name) override;
  void RecordMetric(const std::string& name,
                    const std::map<std::string, std::string>& args) override;

  bool UpdateInboxNow(bool user_initiated);
  // Marks the root a response answers safe to open, when it is a server id.
  void MarkAnsweredRootSafeToOpen(const std::string& root_id);
  void QueueBulkPayloads(const proto::api::SyncerResponse& response);
  void ShowNotifications(const proto::api::SyncerResponse& response,
                         Source_Type source);

  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
  const bool use_updater_;
  std::unique_ptr<API> save_api_;
  std::unique_ptr<Metrics> metrics_;
  std::unique_ptr<Handlers> handlers_;
  std::unique_ptr<ElementResourceStore> resource_store_;
  std::unique_ptr<ChecksumLoop> checksum_loop_;
  std::unique_ptr<SavePayloadsLoop> save_payloads_loop_;
  std::unique_ptr<MetricsLoop> metrics_loop_;
  std::unique_ptr<BulkDownloadLoop> bulk_download_loop_;
  std::unique_ptr<ParcelsLoop> parcels_loop_;
  std::unique_ptr<PendingParcelsLoop> pending_parcels_loop_;
  std::unique_ptr<BacklogLoop> backlog_loop_;
  std::unique_ptr<PartialHandler> partial_handler_;
  std::unique_ptr<Updater> updater_;
  Source_Type notification_source_;
};

}  // namespace syncer

#endif  // SYNCER_APP_ENGINE_APPLICATION_H_

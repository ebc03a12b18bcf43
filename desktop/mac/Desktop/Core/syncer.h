// The engine owner of one signed-in account: it opens and primes the
// account's store, makes the server interface (syncer::MacAPI) and the
// engine (syncer::Application) with the shell's engine delegate, keeps the
// account's operation queue, HTTP client, file cache, Spotlight indexer and
// push channel (push_channel.h), moves the engine and the sockets between
// foreground (NOTIFY, and LISTEN for the active account), background
// (NOTIFY only) and stopped, runs the windows' engine steps, and releases
// it all. Nothing connects or starts until the container says so.
//
// The engine's start and stop steps run one at a time, in the order asked,
// on a serial queue of their own ("Syncer Updating Queue"), so a stop never
// overlaps a start that is still bringing the inbox up to date. Other
// blocking engine calls run on "Syncer Operation Queue".
//
// Nothing here waits on the main thread for the network. StopQueues stops
// the server interface (requests in flight are cancelled) and lets the
// queues go; releasing the owner does the same for whatever is left, waits
// for running blocks on the platform's global queue, and then, on the main
// loop, destroys the engine, the server interface, the engine delegate and
// the store, in that order, and wipes the store when wipe_database_on_close
// is set. Until then the store stays open: an owner made for the same
// account meanwhile cannot open it. Deletes made from the user id (the
// store, the live-app resource folder) refuse a target that is a symbolic
// link or not an entry of the data folder.
//
// Ownership: made with Create and shared (the container, and windows that
// borrow the engine); the engine delegate holds it weakly. Blocks posted to
// the main loop hold it strongly or through a weak reference taken before
// posting, so the last reference always goes on the main thread.
//
// Thread contract: main thread, except the engine steps (LoadData,
// CallHandler, the navigation action id), which run on the operation queue,
// and the SpotlightIndexerDelegate calls, on the indexer's queue. No locks:
// work moves between threads only as queued blocks.

#ifndef DESKTOP_MAC_DESKTOP_CORE_SYNCER_H_
#define DESKTOP_MAC_DESKTOP_CORE_SYNCER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cocoa/Core/account.h"
#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Core/spotlight_indexer.h"
#include "platform/weak_ptr.h"

class API;
class AccountNotifications;
class AccountsDelegate;
class CDN;
class DocumentFilesDelegate;
class PushChannel;
class QueueDrain;
class WindowRegistry;

namespace platform {
class OperationQueue;
class Url;
class Window;
struct UserNotification;
}  // namespace platform

namespace proto::handlers {
class LoadData_Request;
class LoadData_Response;
enum Handler : int;
}  // namespace proto::handlers

namespace proto::rollouts {
class RolloutState;
}  // namespace proto::rollouts

namespace syncer {
class Application;
class Changes;
class ChangesData;
class Database;
class Session;
class TransientSections;
class UnsavedChanges;
}  // namespace syncer

class Syncer : public std::enable_shared_from_this<Syncer>,
               public SpotlightIndexerDelegate {
 public:
  // What the owner reports to and builds on; none is owned, each may be
  // null (nothing is told, no Spotlight), and each outlives the owner.
  struct Services {
    AccountsDelegate* accounts_delegate = nullptr;
    WindowRegistry* windows = nullptr;
    SpotlightIndexers* spotlight = nullptr;
    // Prints and saves converted documents; without it they fail.
    DocumentFilesDelegate* files = nullptr;
  };

  static constexpr char kOperationQueueName[] = "Syncer Operation Queue";
  static constexpr char kUpdatingQueueName[] = "Syncer Updating Queue";
  // The store preference naming the Spotlight storage version the
  // account's index was built for.
  static constexpr char kSpotlightInitialized[] = "spotlight_initialized";
  static constexpr char kSpotlightStorageVersion[] = "4";
  // The user default that makes the indexer log what it does.
  static constexpr char kSpotlightDebugDefault[] = "core-spotlight-debug";

  // Opens and primes the account's store under Application::Directory()
  // (destroying it first when `wipe_database`) and makes the engine; starts
  // nothing. None, with an ERROR line, when the store cannot be opened or
  // primed; nothing is wiped then.
  static std::shared_ptr<Syncer> Create(Account account, Host host,
                                        bool wipe_database, bool active,
                                        Services services);
  ~Syncer() override;

  // Engines made and not yet destroyed, in this process: released owners'
  // engines count until their queues have drained.
  static int EnginesAlive();

  Syncer(const Syncer&) = delete;
  Syncer& operator=(const Syncer&) = delete;

  // --- Updating ------------------------------------------------------------

  // A window of the account opened: full updating.
  void WillBecomeActive();
  // The account's last window closed: background updating.
  void WillBecomeInactive();
  // NOTIFY, and for an active account LISTEN with full updating (an inbox
  // update first when asked); an inactive account updates in the
  // background.
  void EnterForeground(bool update_inbox);
  // LISTEN closes; saving and the backlog poll go on.
  void EnterBackground();
  // NOTIFY and background updating, whether active or not.
  void StartUpdatingInBackgroundMode();
  // Both sockets close and the engine stops.
  void StopUpdating();
  // Stops the indexer's queue (waiting for its running chunk, which reads
  // only local data, and running a wipe asked for that had not started) and
  // the server interface, drops the queued work and lets the operation
  // queue go (operation_queue() is null afterwards). Running engine blocks
  // finish on their own.
  void StopQueues();
  // One inbox update on the operation queue; `callback` (may be empty)
  // hears the result on the main loop, false at once when the queues are
  // stopped.
  void UpdateInbox(std::function<void(bool)> callback);
  // Runs the metrics upload now.
  void UploadMetrics();

  // --- Metrics, flags, Spotlight, live-app resources --------------------------

  void RecordMetric(const std::string& name);
  // Arguments in the order given.
  void RecordMetric(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& args);
  void GetRolloutState(proto::rollouts::RolloutState* state);
  // Removes the index's items, then forgets that the index was built (on
  // the indexer's queue, or when StopQueues or release runs the wipe).
  void WipeSpotlight();
  // Whether the host allows Spotlight (INFO line when not).
  bool SpotlightEnabled() const;
  // "<data folder>/<user id>.staticResources".
  std::string ElementResourcesDirectory() const;
  // Empties and removes that folder, ignoring removal errors; refuses a
  // symbolic link there.
  void WipeElementStaticResources();

  // --- The push channel (the windows' presence, subscriptions, sections) -----

  void SendPresence(const syncer::Session& session, int64_t window_index);
  void RecordRootIdsSubscription(std::vector<std::string> root_ids,
                                 int32_t window_index);
  void RemoveRootIdsSubscriptionForWindowIndex(int64_t window_index);
  void SendTransientSections(const syncer::TransientSections& sections,
                             const std::string& thread_id);
  // Null when the store could not be opened.
  PushChannel* push_channel() const { return channel_.get(); }

  // --- The engine delegate's main-thread half ---------------------------------

  // Shows them, fetching pictures first where named.
  void ShowNotifications(std::vector<platform::UserNotification> notifications);
  // Keeps a copy for windows that open later.
  void UpdateUnsavedChanges(const syncer::UnsavedChanges& summary);

  // --- Engine steps of the windows' script bridges (operation queue) ----------

  // Null once the queues are stopped.
  platform::OperationQueue* operation_queue() const {
    return operation_queue_.get();
  }
  bool LoadData(const proto::handlers::LoadData_Request& request,
                proto::handlers::LoadData_Response* response,
                syncer::Changes* changes);
  bool CallHandler(proto::handlers::Handler handler,
                   const std::string& request_binary,
                   std::string* response_binary, syncer::Changes* changes);
  void SetNavActionId(const std::string& nav_action_id);
  void ClearNavActionId();

  // --- Printing, export and import (syncer_files.cc) -------------------------

  // What the page gives of a document to convert; empty texts are left out.
  struct DocumentRequest {
    std::string document_id;
    std::string secret_path;
    std::string document_html;
    std::string print_options;
    std::string print_options_binary;
    std::string blob_ids;
  };
  // (new thread id, error message): exactly one is set, or neither when the
  // user cancelled before anything was uploaded.
  using ImportCallback =
      std::function<void(const std::optional<std::string>& thread_id,
                         const std::optional<std::string>& error_message)>;

  // Saves pending edits, has the server render the document as PDF and
  // prints it from `window`. `callback` runs once on the main loop: true
  // once the PDF reached the print panel, false for a temporary id, a
  // document not stored, or a failed conversion.
  void PrintDocument(const DocumentRequest& request, platform::Window* window,
                     std::function<void(bool)> callback);
  // As printing, converted to `file_type` (a proto.bridge.ExportFileType)
  // and offered in a save panel; true only once the file was written.
  void ExportToFileType(int file_type, const DocumentRequest& request,
                        const std::string& table_id,
                        std::function<void(bool)> callback);
  // The extension (and the type the server converts to) of an export type;
  // "pdf" for values it does not know.
  static std::string FilenameExtensionForFileType(int file_type);
  // The exported file's name: the title without "/", ".", the extension.
  static std::string ExportFileName(const std::string& title, int file_type);
  // Uploads a local file as a new document into the folder (none: the
  // server's default) and merges the answer (source PARTIAL) before
  // answering with the thread id.
  void ImportFile(const platform::Url& file_url,
                  const std::optional<std::string>& folder_id,
                  ImportCallback callback);

  // --- Properties ----------------------------------------------------------

  const Account& account() const { return account_; }
  const std::string& user_id() const { return account_.user_id(); }
  const Host& host() const { return host_; }
  const std::shared_ptr<const API>& api() const { return api_; }
  const std::shared_ptr<CDN>& cdn() const { return cdn_; }
  SpotlightIndexer* spotlight() const { return spotlight_.get(); }
  bool active() const { return active_; }
  bool wipe_database_on_close() const { return wipe_database_on_close_; }
  void set_wipe_database_on_close(bool wipe) { wipe_database_on_close_ = wipe; }
  const std::string& subtitle() const { return subtitle_; }
  void set_subtitle(std::string subtitle) { subtitle_ = std::move(subtitle); }
  syncer::Application* application() const;
  syncer::Database* database() const;
  const syncer::UnsavedChanges& last_unsaved_changes() const {
    return *last_unsaved_changes_;
  }
  // Nothing has been synced yet.
  bool empty() const;
  // Unseen activity signals plus unread message threads.
  uint64_t UnreadCount() const;
  const Services& services() const { return services_; }

  // SpotlightIndexerDelegate.
  bool SpotlightDebugEnabled() override;
  syncer::Database* SpotlightDatabase() override;

 private:
  struct EngineParts;
  struct PassKey {};

 public:
  // For Create only.
  Syncer(PassKey, Account account, Host host, bool active, Services services);

 private:
  // The construction steps after the object exists; false when the store
  // could not be opened or primed.
  bool Init(bool wipe_database);
  bool OpenStore(bool wipe_database);
  // Spotlight set-up with the primed objects.
  void SetUpSpotlight(const syncer::ChangesData& primed);
  // Runs `step` on the engine, in order with the other start and stop steps.
  void RunUpdatingStep(std::function<void(syncer::Application*)> step);
  // Loads the document on the operation queue, converts it, and hands the
  // file and the document's title to `deliver` on the main loop; false to
  // `callback` on any failure before that.
  void ConvertDocument(const std::string& file_type,
                       const DocumentRequest& request, bool for_print,
                       const std::string& table_id,
                       std::function<void(std::string data, std::string title,
                                          std::function<void(bool)> answer)>
                           deliver,
                       std::function<void(bool)> callback);
  // Connects the socket unless it is wanted already.
  void ConnectUnlessWanted(int socket);

  bool active_;
  bool wipe_database_on_close_ = false;
  bool queues_stopped_ = false;
  const Account account_;
  const Host host_;
  const Services services_;
  const std::string data_directory_;
  std::string subtitle_;
  std::unique_ptr<syncer::UnsavedChanges> last_unsaved_changes_;
  std::unique_ptr<EngineParts> engine_;
  std::shared_ptr<QueueDrain> drain_;
  std::unique_ptr<platform::OperationQueue> operation_queue_;
  std::unique_ptr<platform::OperationQueue> updating_queue_;
  std::shared_ptr<const API> api_;
  std::shared_ptr<CDN> cdn_;
  std::shared_ptr<AccountNotifications> notifications_;
  std::unique_ptr<SpotlightIndexer> spotlight_;
  std::unique_ptr<PushChannel> channel_;
  platform::WeakPtrFactory<Syncer> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_SYNCER_H_

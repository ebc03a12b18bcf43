// The engine's entry point for the user interface's data requests.
//
// One Handlers object per account engine holds what the handlers share: the
// store, the engine (null for a store without one), the account's user id,
// metrics, the object loader and the messaging-presence state. Call decodes
// a request by handler number, runs the handler and encodes its answer.
//
// Thread contract: Call and the handler methods run on the shell's operation
// queue and may run concurrently; they keep no state between calls except
// what mu_ guards. Start and Stop are the engine's, called as it starts and
// stops updating.
//
// The methods are declared from the list in handler_list.h (number, name).
// Each family's file defines its methods and the Serve<Family>Handlers
// function that switches their rows on in the dispatch table
// (handler_table.h). By file:
//
//   handlers_actions.cc (ServeActionHandlers): UpdateFolderObject,
//       RequestAccess, PurgeWorkgroup, DeleteFolderObject, RecoverThread,
//       JoinThread, JoinFolder, RecordObjectVisit, WipeoutThread.
//   handlers_company.cc (ServeCompanyHandlers): EditProfile,
//       UpdateCompanyMembers, UpdateCompany.
//   handlers_contacts.cc (ServeContactHandlers): SaveDeviceContacts,
//       AddressBookContactGet, RemoveContact, InviteAddressBookContacts,
//       ImportServiceAddressBook, AddContacts.
//   handlers_crm.cc (ServeCrmHandlers): RefreshRecordLinks,
//       GetOrrimantleRecordsRaw, UpdateOrrimantleRecord,
//       CreateOrrimantleRecordSubscription, UpdateOrrimantleRecordSubscription,
//       QuantifyOrrimantleRecordSpace, GetOrrimantleGlobalDescribe,
//       SaveOrrimantleReportSubscription,
//       GenerateOrrimantleRecordSubscriptionTemplate,
//       GetRedactedOrrimantleData, DeleteOrrimantleRecordSubscription,
//       GetOrrimantleActionDescribe, SubmitOrrimantleAction,
//       EditOrrimantleRecordView, RefreshRecordViews,
//       GetOrrimantleRecordDescribe, GetKwobActionsForRecord.
//   handlers_document_settings.cc (ServeDocumentSettingsHandlers):
//       UpdateDocument, UpdateWorkgroup.
//   handlers_editor.cc (ServeEditorHandlers): ToggleSectionCheckedState,
//       UpdateFromEditor, GetEditorDiagnosticReport, RecordEditorLoad,
//       SaveLocalDocumentSnapshot, GetLocalDocumentSnapshots.
//   handlers_element_frame.cc (ServeElementFrameHandlers): GetElementFrame.
//   handlers_element_support.cc (ServeElementSupportHandlers):
//       GetElementResourceFilePath, DebugElementConfig, ElementLeaveFeedback.
//   handlers_folder_create.cc (ServeFolderCreateHandlers): CreateChildFolder,
//       CreateWorkgroup, CreateSharedFolder, CreateCollection.
//   handlers_folder_membership.cc (ServeFolderMembershipHandlers):
//       UpdateFolderMembers, UpdateWorkgroupMembers, UpdateWorkgroupMember.
//   handlers_links.cc (ServeLinkHandlers): MoveFolderObject,
//       RespondToAccessRequests, ResolveSecretPath, MoveFolder,
//       ResolveChatSlug, ResolveFolderSlug, ResolveInviteLink.
//   handlers_load_data.cc (ServeLoadDataHandlers): LoadData.
//   handlers_lookups.cc (ServeLookupHandlers): GetMoveTargetFolders,
//       ContactGet, FolderContainedThreadCount, GetThreadIdForDocId,
//       GetCompanyMemberIdsByUserIds, GetFolderIdsByRootFolderId,
//       GetHovercardInfo, GetThreadIdsWithTablesFromList.
//   handlers_membership.cc (ServeMembershipHandlers): UpdateThreadMembers.
//   handlers_messages.cc (ServeMessageHandlers): SendMessage,
//       GetMessagingPresence, ToggleMessageLike, DeleteMessage,
//       GetMessagingUsers, UpdateMessage.
//   handlers_read_state.cc (ServeReadStateHandlers): MarkAllThreadsRead,
//       MarkSignalsAsSeen, SetSignalsRead.
//   handlers_search.cc (ServeSearchHandlers): SearchAutocomplete,
//       AutocompleteFindMatches, FullTextSearch.
//   handlers_server_calls.cc (ServeServerCallHandlers): UpdateSpreadsheetLink,
//       ConvertFolderToWorkgroup, UpdateTasks, UpdateInsightsData,
//       GetInsightsData, UpdateWorkgroupChatThread, CanShare,
//       LoadWorkgroupData, LoadUserData, PerformZoomAction,
//       GetExistingChatThreadForRecipients, UpdateMagicPaste, DebugRoot,
//       CheckThreadMemberLimit, CheckFolderMemberLimit.
//   handlers_settings.cc (ServeSettingsHandlers): UpdateFolder, UpdateThread.
//   handlers_star_delete.cc (ServeStarDeleteHandlers): Star,
//       FolderDeleteAndArchive, DeleteThread, DeleteFolder.
//   handlers_sync_state.cc (ServeSyncStateHandlers): UpdateInbox,
//       MarkRootIdsSafeToOpen, DownloadObject, RecordMetrics, IsSafeToOpen,
//       LoadLogMessages, DebugChecksumData, DatabaseIsDirty, LoadObject,
//       UpdateObjectTag, ClearReceipt.
//   handlers_thread_read_state.cc (ServeThreadReadStateHandlers):
//       ThreadMarkAsRead, ThreadMarkAsUnread.
//   handlers_threads.cc (ServeThreadHandlers): StartThread, CreateDocument.
//   handlers_user.cc (ServeUserHandlers): UpdateUser, UpdateUserLimited.
//   handlers_versions.cc (ServeVersionHandlers): RestoreDocumentVersion,
//       RefetchFormulaImports, RestoreDocumentVersionFromHash,
//       LoadDocumentVersion, LoadDocumentVersionHistory.

#ifndef SYNCER_APP_HANDLERS_HANDLERS_H_
#define SYNCER_APP_HANDLERS_HANDLERS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "syncer/app/handlers/handler_list.h"
#include "syncer/core/base/mutex.h"

namespace proto::handlers {
enum Handler : int;
#define DRUX_FORWARD_HANDLER_MESSAGES(number, Name, use) \
  class Name##_Request;                                  \
  class Name##_Response;
DRUX_HANDLERS(DRUX_FORWARD_HANDLER_MESSAGES)
#undef DRUX_FORWARD_HANDLER_MESSAGES
}  // namespace proto::handlers

namespace proto::elements {
class DirtyElementPreference;
class ElementPreferences;
}  // namespace proto::elements

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace syncer {

class Engine;
class Changes;
class Database;
class Metrics;
class ObjectLoader;
class CompanyMember;
class User;

class Handlers {
 public:
  // A recent send in a thread, for messaging presence.
  struct SentMessage {
    int64_t final_message_usec = 0;
    int64_t send_usec = 0;
  };

  // Neither pointer is owned; `engine` may be null, and then the
  // handlers keep metrics of their own.
  Handlers(Database* database, Engine* engine);
  ~Handlers();

  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;

  void Start();
  void Stop();

  // Runs handler `handler` on the binary request `request`. True when the
  // handler ran and its answer was encoded into `response`, which must point
  // to an empty string; false for a number not served, a request that does
  // not parse, an answer too large to encode, or a handler that failed where
  // its result decides (the response then stays empty). Every object the
  // handler writes is recorded in `changes`.
  bool Call(proto::handlers::Handler handler, const std::string& request,
            std::string* response, Changes* changes);

  // The handlers, one per served number (handler_list.h). Each takes its
  // request, fills its response and records its writes in `changes`.
#define DRUX_DECLARE_HANDLER(number, Name, use)                        \
  bool Name(const proto::handlers::Name##_Request& request,            \
            proto::handlers::Name##_Response* response, Changes* changes);
  DRUX_HANDLERS(DRUX_DECLARE_HANDLER)
#undef DRUX_DECLARE_HANDLER

  // Merges one live app's preferences `update` into `preferences` and
  // appends the keys it changed to `dirty`: the user's lists, or the
  // company's.
  static void UpdateElementPreferences(
      const proto::elements::ElementPreferences& update,
      google::protobuf::RepeatedPtrField<proto::elements::ElementPreferences>*
          preferences,
      google::protobuf::RepeatedPtrField<proto::elements::DirtyElementPreference>*
          dirty);

  // The member of company `company_id` whose user is `user_id`; false with
  // `member` cleared when there is none.
  bool GetCompanyMember(const std::string& company_id,
                        const std::string& user_id, CompanyMember* member);

  Database* database() const { return database_; }
  // Null for a store without an engine.
  Engine* engine() const { return engine_; }
  const std::string& user_id() const { return user_id_; }
  Metrics* metrics() const { return metrics_; }
  ObjectLoader* object_loader() const { return object_loader_.get(); }

 private:
  // Applies to `user` the fields both user-update requests carry.
  template <typename Request>
  void UpdateUserCommon(const Request& request, User* user);

  Database* const database_;
  Engine* const engine_;
  const std::string user_id_;
  std::unique_ptr<Metrics> own_metrics_;
  Metrics* const metrics_;
  std::unique_ptr<ObjectLoader> object_loader_;
  Mutex mu_;
  // Guarded by mu_.
  std::string viewed_thread_id_;
  int64_t viewed_since_usec_ = 0;
  std::map<std::string, SentMessage> sent_messages_;
};

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_HANDLERS_H_

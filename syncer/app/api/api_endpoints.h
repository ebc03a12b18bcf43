// The server API's endpoints, in the order of the API's virtual slots: method
// name, request and response message of proto.api, and the path word that
// follows "/2/" in the URL. SavePayloads, seventh in slot order, takes a status
// pointer as well and is declared on its own (see api.h).
//
// Each user defines X(Method, Request, Response, path_word).

#ifndef SYNCER_APP_API_API_ENDPOINTS_H_
#define SYNCER_APP_API_API_ENDPOINTS_H_

// Slots 1 to 6.
#define DRUX_API_ENDPOINTS_BEFORE_SAVE(X) \
  X(Partial, PartialRequest, SyncerResponse, "partial") \
  X(ZeroPartial, PartialRequest, SyncerResponse, "zero-partial") \
  X(Update, UpdateRequest, SyncerResponse, "update") \
  X(ZeroUpdate, UpdateRequest, SyncerResponse, "zero-update") \
  X(ChecksumFilter, ChecksumRequest, SyncerResponse, "checksum-filter") \
  X(Checksum, ChecksumRequest, SyncerResponse, "checksum")

// Slots 8 to 58.
#define DRUX_API_ENDPOINTS_AFTER_SAVE(X) \
  X(Backlog, BacklogRequest, SyncerResponse, "backlog") \
  X(RecordMetrics, RecordMetricsRequest, GenericResponse, "metrics") \
  X(GetParcels, GetParcelsRequest, SyncerResponse, "get-parcels") \
  X(GetObject, ObjectRequest, ObjectResponse, "get-object") \
  X(LoadObject, ObjectRequest, ObjectResponse, "load-object") \
  X(RequestAccess, AccessRequest, GenericResponse, "request-access") \
  X(UpdateThreadInsights, UpdateThreadInsightsRequest, GenericResponse, "update-thread-insights") \
  X(GetThreadInsights, GetThreadInsightsRequest, GetThreadInsightsResponse, "get-thread-insights") \
  X(RestoreVersion, RestoreVersionRequest, SyncerResponse, "restore-version") \
  X(RestoreVersionFromHash, RestoreVersionFromHashRequest, SyncerResponse, "restore-version-from-hash") \
  X(LoadDocumentVersion, LoadDocumentVersionRequest, LoadDocumentVersionResponse, "load-document-version") \
  X(LoadDocumentVersionHistory, LoadDocumentVersionHistoryRequest, LoadDocumentVersionHistoryResponse, "load-document-version-history") \
  X(Search, SearchRequest, SearchResponse, "search") \
  X(MoveFolder, MoveFolderRequest, SyncerResponse, "move-folder") \
  X(RefetchFormulaImports, RefetchFormulaImportsRequest, RefetchFormulaImportsResponse, "refetch-formula-imports") \
  X(Account, AccountRequest, AccountResponse, "account") \
  X(Invite, InviteRequest, InviteResponse, "invite") \
  X(ImportServiceAddressBook, ImportServiceAddressBookRequest, ImportAddressBookResponse, "import-service-address-book") \
  X(AddContacts, AddContactsRequest, AddContactsResponse, "add-contacts") \
  X(RecoverThread, RecoverThreadRequest, RecoverThreadResponse, "recover-thread") \
  X(WipeoutThread, WipeoutThreadRequest, SyncerResponse, "wipeout-thread") \
  X(ElementLeaveFeedback, ElementLeaveFeedbackRequest, SyncerResponse, "element-leave-feedback") \
  X(UpdateSpreadsheetLink, UpdateSpreadsheetLinkRequest, UpdateSpreadsheetLinkResponse, "update-spreadsheet-link") \
  X(ConvertFolderToWorkgroup, ConvertFolderToWorkgroupRequest, SyncerResponse, "convert-folder-to-workgroup") \
  X(ResolveInviteLink, ResolveInviteLinkRequest, ResolveInviteLinkResponse, "resolve-invite-link") \
  X(LoadWorkgroupData, LoadWorkgroupDataRequest, SyncerResponse, "load-workgroup-data") \
  X(LoadUserData, LoadUserDataRequest, SyncerResponse, "load-user-data") \
  X(UpdateWorkgroupChatThread, UpdateWorkgroupChatThreadRequest, SyncerResponse, "update-workgroup-chat-thread") \
  X(CanExternallyShare, CanShareRequest, CanShareResponse, "can-externally-share") \
  X(RefreshRecordLinks, RefreshRecordLinksRequest, SyncerResponse, "refresh-record-links") \
  X(GetOrrimantleRecordsRaw, GetOrrimantleRecordsRawRequest, GetOrrimantleRecordsRawResponse, "get-orrimantle-records-raw") \
  X(PerformZoomAction, PerformZoomActionRequest, PerformZoomActionResponse, "perform-zoom-action") \
  X(CreateOrrimantleRecordSubscription, CreateOrrimantleRecordSubscriptionRequest, CreateOrrimantleRecordSubscriptionResponse, "create-orrimantle-record-subscription") \
  X(UpdateOrrimantleRecordSubscription, UpdateOrrimantleRecordSubscriptionRequest, UpdateOrrimantleRecordSubscriptionResponse, "update-orrimantle-record-subscription") \
  X(DeleteOrrimantleRecordSubscription, DeleteOrrimantleRecordSubscriptionRequest, DeleteOrrimantleRecordSubscriptionResponse, "delete-orrimantle-record-subscription") \
  X(QuantifyOrrimantleRecordSpace, QuantifyOrrimantleRecordSpaceRequest, QuantifyOrrimantleRecordSpaceResponse, "quantify-orrimantle-record-space") \
  X(GetOrrimantleGlobalDescribe, GetOrrimantleGlobalDescribeRequest, GetOrrimantleGlobalDescribeResponse, "get-orrimantle-global-describe") \
  X(SaveOrrimantleReportSubscription, SaveOrrimantleReportSubscriptionRequest, SaveOrrimantleReportSubscriptionResponse, "save-orrimantle-report-subscription") \
  X(GenerateOrrimantleRecordSubscriptionTemplate, GenerateOrrimantleRecordSubscriptionTemplateRequest, GenerateOrrimantleRecordSubscriptionTemplateResponse, "generate-orrimantle-record-subscription-template") \
  X(GetExistingChatThreadForRecipients, GetExistingChatThreadForRecipientsRequest, GetExistingChatThreadForRecipientsResponse, "get-existing-chat-thread-for-recipients") \
  X(UpdateMagicPaste, UpdateMagicPasteRequest, UpdateMagicPasteResponse, "update-magic-paste") \
  X(GetOrrimantleActionDescribe, GetOrrimantleActionDescribeRequest, GetOrrimantleActionDescribeResponse, "get-orrimantle-action-describe") \
  X(SubmitOrrimantleAction, SubmitOrrimantleActionRequest, SubmitOrrimantleActionResponse, "submit-orrimantle-action") \
  X(RefreshRecordViews, RefreshRecordViewsRequest, SyncerResponse, "refresh-record-views") \
  X(EditOrrimantleRecordView, EditOrrimantleRecordViewRequest, SyncerResponse, "edit-orrimantle-record-view") \
  X(SearchAutocomplete, SearchAutocompleteRequest, SearchAutocompleteResponse, "search-autocomplete") \
  X(DebugRoot, DebugRootRequest, SyncerResponse, "debug-root") \
  X(JoinFolder, JoinFolderRequest, JoinFolderResponse, "join-folder") \
  X(GetKwobActionsForRecord, GetKwobActionsForRecordRequest, GetKwobActionsForRecordResponse, "get-kwob-actions-for-record") \
  X(CheckThreadMemberLimit, CheckThreadMemberLimitRequest, CheckThreadMemberLimitResponse, "check-thread-member-limit") \
  X(CheckFolderMemberLimit, CheckFolderMemberLimitRequest, CheckFolderMemberLimitResponse, "check-folder-member-limit")

#endif  // SYNCER_APP_API_API_ENDPOINTS_H_

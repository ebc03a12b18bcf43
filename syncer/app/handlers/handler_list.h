// Every handler the engine serves: its number in proto.handlers.Handler, its
// method and messages (proto.handlers.<Name>.Request and .Response, handled by
// Handlers::<Name>), and how Handlers::Call uses its result:
//   kDecides     the handler's result is the call's result
//   kIgnored     the call answers true whatever the handler returns
//   kAlwaysTrue  the step cannot fail
// Numbers absent here (undefined, or not implemented) are never served.

#ifndef SYNCER_APP_HANDLERS_HANDLER_LIST_H_
#define SYNCER_APP_HANDLERS_HANDLER_LIST_H_

// clang-format off
#define DRUX_HANDLERS(X) \
  X(0, Star, kDecides) \
  X(1, UpdateInbox, kDecides) \
  X(2, ThreadMarkAsRead, kDecides) \
  X(3, FolderDeleteAndArchive, kDecides) \
  X(5, SaveDeviceContacts, kIgnored) \
  X(6, AddressBookContactGet, kIgnored) \
  X(7, EditProfile, kDecides) \
  X(9, StartThread, kDecides) \
  X(10, CreateDocument, kDecides) \
  X(11, SendMessage, kDecides) \
  X(12, UpdateThreadMembers, kDecides) \
  X(14, GetMessagingPresence, kIgnored) \
  X(18, GetMoveTargetFolders, kDecides) \
  X(19, DeleteThread, kDecides) \
  X(20, DeleteFolder, kDecides) \
  X(21, CreateChildFolder, kDecides) \
  X(22, UpdateFolderMembers, kDecides) \
  X(23, UpdateFolder, kDecides) \
  X(24, UpdateThread, kDecides) \
  X(25, UpdateDocument, kDecides) \
  X(26, ToggleMessageLike, kDecides) \
  X(28, MoveFolderObject, kDecides) \
  X(29, ContactGet, kIgnored) \
  X(30, RespondToAccessRequests, kDecides) \
  X(31, DeleteMessage, kDecides) \
  X(32, GetMessagingUsers, kIgnored) \
  X(33, ResolveSecretPath, kDecides) \
  X(34, UpdateUser, kDecides) \
  X(35, ToggleSectionCheckedState, kDecides) \
  X(37, UpdateFromEditor, kDecides) \
  X(39, GetEditorDiagnosticReport, kDecides) \
  X(40, MarkAllThreadsRead, kDecides) \
  X(41, FolderContainedThreadCount, kIgnored) \
  X(42, MarkRootIdsSafeToOpen, kDecides) \
  X(44, GetThreadIdForDocId, kDecides) \
  X(45, RemoveContact, kDecides) \
  X(47, UpdateFolderObject, kDecides) \
  X(48, UpdateWorkgroupMembers, kDecides) \
  X(52, SearchAutocomplete, kIgnored) \
  X(53, AutocompleteFindMatches, kAlwaysTrue) \
  X(54, CreateWorkgroup, kDecides) \
  X(55, UpdateWorkgroup, kDecides) \
  X(61, MarkSignalsAsSeen, kDecides) \
  X(63, DownloadObject, kDecides) \
  X(64, RequestAccess, kDecides) \
  X(65, GetCompanyMemberIdsByUserIds, kIgnored) \
  X(66, RecordMetrics, kIgnored) \
  X(67, LoadData, kIgnored) \
  X(68, IsSafeToOpen, kIgnored) \
  X(69, CreateSharedFolder, kDecides) \
  X(70, LoadLogMessages, kAlwaysTrue) \
  X(72, GetFolderIdsByRootFolderId, kIgnored) \
  X(73, GetHovercardInfo, kDecides) \
  X(74, RestoreDocumentVersion, kDecides) \
  X(75, FullTextSearch, kDecides) \
  X(76, DebugChecksumData, kIgnored) \
  X(77, MoveFolder, kDecides) \
  X(78, UpdateCompanyMembers, kDecides) \
  X(79, DatabaseIsDirty, kAlwaysTrue) \
  X(80, InviteAddressBookContacts, kDecides) \
  X(82, UpdateCompany, kDecides) \
  X(85, ImportServiceAddressBook, kDecides) \
  X(86, AddContacts, kDecides) \
  X(87, RefetchFormulaImports, kDecides) \
  X(88, PurgeWorkgroup, kDecides) \
  X(89, LoadObject, kDecides) \
  X(91, DeleteFolderObject, kDecides) \
  X(93, RecordEditorLoad, kDecides) \
  X(94, SaveLocalDocumentSnapshot, kDecides) \
  X(95, GetLocalDocumentSnapshots, kIgnored) \
  X(96, RecoverThread, kDecides) \
  X(97, JoinThread, kDecides) \
  X(98, JoinFolder, kDecides) \
  X(100, RecordObjectVisit, kDecides) \
  X(101, WipeoutThread, kDecides) \
  X(102, GetElementFrame, kDecides) \
  X(105, GetElementResourceFilePath, kDecides) \
  X(106, DebugElementConfig, kIgnored) \
  X(110, ResolveChatSlug, kDecides) \
  X(111, ResolveFolderSlug, kDecides) \
  X(112, UpdateMessage, kDecides) \
  X(113, RestoreDocumentVersionFromHash, kDecides) \
  X(114, LoadDocumentVersion, kDecides) \
  X(115, LoadDocumentVersionHistory, kDecides) \
  X(116, SetSignalsRead, kDecides) \
  X(117, ElementLeaveFeedback, kIgnored) \
  X(120, UpdateSpreadsheetLink, kIgnored) \
  X(121, ConvertFolderToWorkgroup, kDecides) \
  X(122, GetThreadIdsWithTablesFromList, kIgnored) \
  X(123, UpdateTasks, kDecides) \
  X(124, ResolveInviteLink, kDecides) \
  X(125, UpdateInsightsData, kDecides) \
  X(126, GetInsightsData, kDecides) \
  X(127, CreateCollection, kDecides) \
  X(129, UpdateWorkgroupChatThread, kDecides) \
  X(131, UpdateUserLimited, kDecides) \
  X(133, UpdateWorkgroupMember, kDecides) \
  X(134, CanShare, kDecides) \
  X(136, LoadWorkgroupData, kDecides) \
  X(137, LoadUserData, kDecides) \
  X(138, RefreshRecordLinks, kDecides) \
  X(139, GetOrrimantleRecordsRaw, kDecides) \
  X(140, UpdateOrrimantleRecord, kDecides) \
  X(141, UpdateObjectTag, kAlwaysTrue) \
  X(142, PerformZoomAction, kDecides) \
  X(143, CreateOrrimantleRecordSubscription, kDecides) \
  X(144, UpdateOrrimantleRecordSubscription, kDecides) \
  X(145, QuantifyOrrimantleRecordSpace, kDecides) \
  X(146, GetExistingChatThreadForRecipients, kDecides) \
  X(147, GetOrrimantleGlobalDescribe, kDecides) \
  X(148, SaveOrrimantleReportSubscription, kDecides) \
  X(149, GenerateOrrimantleRecordSubscriptionTemplate, kDecides) \
  X(150, GetRedactedOrrimantleData, kDecides) \
  X(151, DeleteOrrimantleRecordSubscription, kDecides) \
  X(152, UpdateMagicPaste, kIgnored) \
  X(153, GetOrrimantleActionDescribe, kIgnored) \
  X(154, SubmitOrrimantleAction, kIgnored) \
  X(155, ThreadMarkAsUnread, kDecides) \
  X(157, EditOrrimantleRecordView, kIgnored) \
  X(158, RefreshRecordViews, kDecides) \
  X(159, ClearReceipt, kAlwaysTrue) \
  X(160, DebugRoot, kDecides) \
  X(161, GetOrrimantleRecordDescribe, kDecides) \
  X(162, GetKwobActionsForRecord, kIgnored) \
  X(164, CheckThreadMemberLimit, kDecides) \
  X(165, CheckFolderMemberLimit, kDecides)
// clang-format on

#endif  // SYNCER_APP_HANDLERS_HANDLER_LIST_H_

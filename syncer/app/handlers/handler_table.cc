/*
 * Fills the dispatch table once, answers lookups from it and turns a handler's answer into bytes.
 * The constructor first marks the rows of the listed numbers, then lets each family put functions
 * into its own rows, so a row that is found may still have no function and the caller must test
 * for that. Encoding comes after the handler has run, so a failure there does not take back what
 * the handler wrote.
 */
#include "syncer/app/handlers/handler_table.h"

#include <google/protobuf/message_lite.h>

#include "proto/pblite/message_table.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/read_stamp.h"

namespace syncer {

const HandlerTable& HandlerTable::Get() {
  static const HandlerTable table;
  return table;
}

HandlerTable::HandlerTable() {
// The array index is unchecked, so kMaxNumber must be at least the highest number in the list.
#define DRUX_LIST_ROW(number, Name, use) rows_[number].listed = true;
  DRUX_HANDLERS(DRUX_LIST_ROW)
#undef DRUX_LIST_ROW
  ServeActionHandlers(this);
  ServeCompanyHandlers(this);
  ServeContactHandlers(this);
  ServeCrmHandlers(this);
  ServeDocumentSettingsHandlers(this);
  ServeEditorHandlers(this);
  ServeElementFrameHandlers(this);
  ServeElementSupportHandlers(this);
  ServeFolderCreateHandlers(this);
  ServeFolderMembershipHandlers(this);
  ServeLinkHandlers(this);
  ServeLoadDataHandlers(this);
  ServeLookupHandlers(this);
  ServeMembershipHandlers(this);
  ServeMessageHandlers(this);
  ServeReadStateHandlers(this);
  ServeSearchHandlers(this);
  ServeServerCallHandlers(this);
  ServeSettingsHandlers(this);
  ServeStarDeleteHandlers(this);
  ServeSyncStateHandlers(this);
  ServeThreadReadStateHandlers(this);
  ServeThreadHandlers(this);
  ServeUserHandlers(this);
  ServeVersionHandlers(this);
}

const HandlerTable::Row* HandlerTable::Find(int number) const {
  // The range tests come first to keep the index valid: 165 is the last row, 166 gives null.
  if (number < 0 || number > kMaxNumber || !rows_[number].listed) {
    return nullptr;
  }
  return &rows_[number];
}

bool HandlerTable::Encode(const google::protobuf::MessageLite& message,
                          const pblite::MessageTable& table,
                          std::string* out) {
  // The partial form: a stored or server object lacking a required field
  // must not stop the process.
  if (!message.SerializePartialToString(out)) return false;
  // A copy the handler read to write carries the store's read mark, which
  // the page never gets.
  if (MayHoldReadStamp(*out) && !RemoveReadStamps(table, out)) {
    LOG(ERROR) << "Handler response of " << out->size()
               << " bytes could not be walked to drop read marks";
    // The bytes may still hold a mark, so none are handed on; Run reports this as kTooLarge too.
    out->clear();
    return false;
  }
  return true;
}

}  // namespace syncer

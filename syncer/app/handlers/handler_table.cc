#include "syncer/app/handlers/handler_table.h"

#include <google/protobuf/message_lite.h>

#include "syncer/core/base/log.h"

namespace syncer {

const HandlerTable& HandlerTable::Get() {
  static const HandlerTable table;
  return table;
}

HandlerTable::HandlerTable() {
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
  if (number < 0 || number > kMaxNumber || !rows_[number].listed) {
    return nullptr;
  }
  return &rows_[number];
}

bool HandlerTable::Encode(const google::protobuf::MessageLite& message,
                          std::string* out) {
  // The partial form: a stored or server object lacking a required field
  // must not stop the process.
  return message.SerializePartialToString(out);
}

}  // namespace syncer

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
  ServeSyncStateHandlers(this);
  ServeLoadDataHandlers(this);
  ServeEditorHandlers(this);
  ServeElementHandlers(this);
  ServeServerCallHandlers(this);
  ServeContactAndActionHandlers(this);
  ServeCollaborationHandlers(this);
  ServeFolderAndAccountHandlers(this);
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

// The CRM record handlers' row switch, called from the server-call family's.

#ifndef SYNCER_APP_HANDLERS_HANDLERS_CRM_H_
#define SYNCER_APP_HANDLERS_HANDLERS_CRM_H_

namespace syncer {

class HandlerTable;

void ServeCrmHandlers(HandlerTable* table);

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_HANDLERS_CRM_H_

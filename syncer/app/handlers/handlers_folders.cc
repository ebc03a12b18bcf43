// Edit handlers: folders and workgroups, memberships, settings, moves, link
// resolution, and the user and company records.

#include "handlers.pb.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"

namespace syncer {

// Binds the edit handlers for folders, workgroups, threads, documents, users and companies to the
// caller's table, one Serve call per Handlers method. The method is the template argument, so a
// binding is settled at compile time and a misspelt name fails to build. No handler runs here and
// no Handlers object is needed. A new handler of this group is not bound here until it has its own
// line.
void ServeFolderAndAccountHandlers(HandlerTable* table) {
  table->Serve<&Handlers::UpdateUser>();
  table->Serve<&Handlers::UpdateUserLimited>();
  table->Serve<&Handlers::UpdateDocument>();
  table->Serve<&Handlers::UpdateWorkgroup>();
  table->Serve<&Handlers::MoveFolder>();
  table->Serve<&Handlers::RespondToAccessRequests>();
  table->Serve<&Handlers::ResolveInviteLink>();
  table->Serve<&Handlers::ResolveSecretPath>();
  table->Serve<&Handlers::ResolveChatSlug>();
  table->Serve<&Handlers::ResolveFolderSlug>();
  table->Serve<&Handlers::MoveFolderObject>();
  table->Serve<&Handlers::UpdateCompanyMembers>();
  table->Serve<&Handlers::UpdateCompany>();
  table->Serve<&Handlers::EditProfile>();
  table->Serve<&Handlers::CreateChildFolder>();
  table->Serve<&Handlers::CreateSharedFolder>();
  table->Serve<&Handlers::CreateCollection>();
  table->Serve<&Handlers::CreateWorkgroup>();
  table->Serve<&Handlers::UpdateFolderMembers>();
  table->Serve<&Handlers::UpdateWorkgroupMembers>();
  table->Serve<&Handlers::UpdateWorkgroupMember>();
  table->Serve<&Handlers::UpdateFolder>();
  table->Serve<&Handlers::UpdateThread>();
}

}  // namespace syncer

// The dispatch table of Handlers::Call: for each handler number, the function
// that decodes the request, runs the handler method and encodes its answer,
// and how the call uses the handler's result (handler_list.h).
//
// Each handler family switches its rows on in a ServeXxxHandlers function
// defined beside its methods; the table's constructor calls them all. A
// number in the list whose row is not switched on answers false.
//
// Thread contract: built once, on first use, then read-only.

#ifndef SYNCER_APP_HANDLERS_HANDLER_TABLE_H_
#define SYNCER_APP_HANDLERS_HANDLER_TABLE_H_

#include <array>
#include <string>

#include "proto/pblite/message_table.h"
#include "syncer/app/handlers/handler_list.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

// The answers' field tables, declared as the generated code declares them.
namespace proto::handlers::pblite_tables {
#define DRUX_FORWARD_RESPONSE_TABLE(number, Name, use) \
  extern const ::pblite::MessageTable Name##_Response;
DRUX_HANDLERS(DRUX_FORWARD_RESPONSE_TABLE)
#undef DRUX_FORWARD_RESPONSE_TABLE
}  // namespace proto::handlers::pblite_tables

namespace syncer {

class HandlerTable {
 public:
  enum class ResultUse { kDecides, kIgnored, kAlwaysTrue };
  enum class Outcome { kDone, kUnparsable, kFailed, kTooLarge };

  using RunFn = Outcome (*)(Handlers* handlers, const std::string& request,
                            std::string* response, Changes* changes);

  struct Row {
    bool listed = false;    // the number is in handler_list.h
    RunFn run = nullptr;    // null until the family switches the row on
  };

  static constexpr int kMaxNumber = 165;

  // The process's table.
  static const HandlerTable& Get();

  // The row of `number`; null for a number outside the list.
  const Row* Find(int number) const;

  // Switches on the row of `kMethod`, a Handlers method of the handler
  // signature; its number and result use come from the list.
  template <auto kMethod>
  void Serve();

 private:
  HandlerTable();

  template <typename Method>
  struct MethodTraits;
  template <typename Request>
  struct Info;

  template <auto kMethod>
  static Outcome Run(Handlers* handlers, const std::string& request,
                     std::string* response, Changes* changes);

  // Encodes `message`, an answer of `table`, into `out`; false when it is
  // too large.
  static bool Encode(const google::protobuf::MessageLite& message,
                     const pblite::MessageTable& table, std::string* out);

  std::array<Row, kMaxNumber + 1> rows_;
};

// The families' row switches, each defined beside its methods in the file
// handlers.h names for it.
void ServeActionHandlers(HandlerTable* table);
void ServeCompanyHandlers(HandlerTable* table);
void ServeContactHandlers(HandlerTable* table);
void ServeCrmHandlers(HandlerTable* table);
void ServeDocumentSettingsHandlers(HandlerTable* table);
void ServeEditorHandlers(HandlerTable* table);
void ServeElementFrameHandlers(HandlerTable* table);
void ServeElementSupportHandlers(HandlerTable* table);
void ServeFolderCreateHandlers(HandlerTable* table);
void ServeFolderMembershipHandlers(HandlerTable* table);
void ServeLinkHandlers(HandlerTable* table);
void ServeLoadDataHandlers(HandlerTable* table);
void ServeLookupHandlers(HandlerTable* table);
void ServeMembershipHandlers(HandlerTable* table);
void ServeMessageHandlers(HandlerTable* table);
void ServeReadStateHandlers(HandlerTable* table);
void ServeSearchHandlers(HandlerTable* table);
void ServeServerCallHandlers(HandlerTable* table);
void ServeSettingsHandlers(HandlerTable* table);
void ServeStarDeleteHandlers(HandlerTable* table);
void ServeSyncStateHandlers(HandlerTable* table);
void ServeThreadReadStateHandlers(HandlerTable* table);
void ServeThreadHandlers(HandlerTable* table);
void ServeUserHandlers(HandlerTable* table);
void ServeVersionHandlers(HandlerTable* table);

// --- Implementation -------------------------------------------------------

template <typename Request, typename Response>
struct HandlerTable::MethodTraits<bool (Handlers::*)(const Request&, Response*,
                                                     Changes*)> {
  using RequestType = Request;
  using ResponseType = Response;
};

#define DRUX_HANDLER_INFO(number, Name, use)                           \
  template <>                                                          \
  struct HandlerTable::Info<proto::handlers::Name##_Request> {         \
    static constexpr int kNumber = number;                             \
    static constexpr ResultUse kUse = ResultUse::use;                  \
    static constexpr const ::pblite::MessageTable* kResponseTable =    \
        &proto::handlers::pblite_tables::Name##_Response;              \
  };
DRUX_HANDLERS(DRUX_HANDLER_INFO)
#undef DRUX_HANDLER_INFO

template <auto kMethod>
void HandlerTable::Serve() {
  using Request = typename MethodTraits<decltype(kMethod)>::RequestType;
  Row& row = rows_[Info<Request>::kNumber];
  CHECK(row.run == nullptr);
  row.run = &Run<kMethod>;
}

template <auto kMethod>
HandlerTable::Outcome HandlerTable::Run(Handlers* handlers,
                                        const std::string& request_bytes,
                                        std::string* response_bytes,
                                        Changes* changes) {
  using Traits = MethodTraits<decltype(kMethod)>;
  typename Traits::RequestType request;
  typename Traits::ResponseType response;
  if (!request.ParseFromString(request_bytes)) return Outcome::kUnparsable;
  // The user interface sees every object the handler writes.
  changes->set_payload_mode(Changes::PayloadMode::ALL);
  const bool ok = (handlers->*kMethod)(request, &response, changes);
  if (!ok && Info<typename Traits::RequestType>::kUse == ResultUse::kDecides) {
    return Outcome::kFailed;
  }
  return Encode(response, *Info<typename Traits::RequestType>::kResponseTable,
                response_bytes)
             ? Outcome::kDone
             : Outcome::kTooLarge;
}

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_HANDLER_TABLE_H_

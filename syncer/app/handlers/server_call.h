// A handler that passes its request on to the servers in one call, told as a
// row: the endpoint, how the server request is built from the handler request,
// how the answer is used and what the handler returns. RunServerCall carries a
// row out.
//
// Server request fields are set either always (present on the wire even when
// the handler request lacks them, then with their empty or default value) or
// only when the handler request has them; the row's build step says which,
// field by field, with the DRUX_ALWAYS, DRUX_IF_PRESENT and DRUX_EACH steps.
//
// Thread contract: rows are constants. RunServerCall runs on the calling
// handler thread and blocks it for the exchange; the store and the engine
// carry their own locks.

#ifndef SYNCER_APP_HANDLERS_SERVER_CALL_H_
#define SYNCER_APP_HANDLERS_SERVER_CALL_H_

#include <type_traits>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/runtime/engine.h"

namespace syncer {

class Database;

namespace handlers {

// How a row uses the server's answer.
enum class Answer {
  // The answer is a SyncerResponse. When the call succeeded and the answer
  // holds no `error` it is merged as a user action (the merge reaches the
  // windows through the engine's delegate, not the handler's change set);
  // an answer with `error` is merged nowhere and goes to the row's copy step.
  kApply,
  // The copy step runs when the call succeeded.
  kCopyOnSuccess,
  // The copy step runs whatever the call returned.
  kCopyAnyway,
  // The answer is not read.
  kNone,
};

// What a row's handler returns.
enum class Returns {
  // The call's result; for kApply also false for an answer with `error` or a
  // merge that failed.
  kOutcome,
  // True whatever happened.
  kTrue,
  // The answer's `success`; false when the call failed.
  kAnswerSuccess,
};

template <Answer kAnswer, Returns kReturns, typename ServerRequest,
          typename ServerResponse, typename Build, typename Copy>
struct ServerCall {
  using Request = ServerRequest;
  using Response = ServerResponse;
  static constexpr Answer kAnswerUse = kAnswer;
  static constexpr Returns kResult = kReturns;

  bool (API::*endpoint)(const ServerRequest&, ServerResponse*);
  // (handler request, server request*, Database*)
  Build build;
  // (server answer, handler response*)
  Copy copy;
};

template <Answer kAnswer, Returns kReturns, typename ServerRequest,
          typename ServerResponse, typename Build, typename Copy>
constexpr auto Row(bool (API::*endpoint)(const ServerRequest&, ServerResponse*),
                   Build build, Copy copy) {
  return ServerCall<kAnswer, kReturns, ServerRequest, ServerResponse, Build,
                    Copy>{endpoint, build, copy};
}

// A build or copy step made of field steps, run in order.
template <typename... Steps>
constexpr auto Fields(Steps... steps) {
  return [=](const auto& from, auto* to, auto&&...) { (steps(from, to), ...); };
}

// A copy step that copies nothing.
constexpr auto NoCopy() {
  return [](const auto&, auto*) {};
}

// Sets `field` of `to` from `from`, present even when `from` lacks it.
#define DRUX_ALWAYS(field)                                 \
  [](const auto& from, auto* to) {                         \
    if constexpr (requires { to->mutable_##field(); }) {   \
      *to->mutable_##field() = from.field();               \
    } else {                                               \
      to->set_##field(from.field());                       \
    }                                                      \
  }

// Sets `field` of `to` only when `from` has it.
#define DRUX_IF_PRESENT(field)                              \
  [](const auto& from, auto* to) {                          \
    if (from.has_##field()) DRUX_ALWAYS(field)(from, to);   \
  }

// Copies the entries of repeated `field`, in order.
#define DRUX_EACH(field) DRUX_ALWAYS(field)

template <typename Row, typename HandlerRequest, typename HandlerResponse>
bool RunServerCall(const Row& row, Database* database,
                   Engine* engine, const HandlerRequest& request,
                   HandlerResponse* response) {
  typename Row::Request server_request;
  row.build(request, &server_request, database);
  typename Row::Response answer;
  const bool called =
      CallServer(engine, row.endpoint, server_request, &answer);
  bool outcome = called;
  if constexpr (Row::kAnswerUse == Answer::kApply) {
    static_assert(
        std::is_same_v<typename Row::Response, proto::api::SyncerResponse>);
    if (called && answer.has_error()) {
      row.copy(answer, response);
      outcome = false;
    } else if (called) {
      outcome = MergeFromServer(engine, answer);
    }
  } else if constexpr (Row::kAnswerUse == Answer::kCopyOnSuccess) {
    if (called) row.copy(answer, response);
  } else if constexpr (Row::kAnswerUse == Answer::kCopyAnyway) {
    row.copy(answer, response);
  }
  if constexpr (Row::kResult == Returns::kTrue) {
    return true;
  } else if constexpr (Row::kResult == Returns::kAnswerSuccess) {
    return called && answer.success();
  } else {
    return outcome;
  }
}

}  // namespace handlers
}  // namespace syncer

// Defines handler method `Name` of Handlers as the server call `row`.
#define DRUX_SERVER_CALL_HANDLER(Name, row)                                   \
  bool Handlers::Name(const proto::handlers::Name::Request& request,          \
                      proto::handlers::Name::Response* response,              \
                      Changes* /*changes*/) {                                 \
    return handlers::RunServerCall(row, database_, engine_, request,     \
                                   response);                                 \
  }

#endif  // SYNCER_APP_HANDLERS_SERVER_CALL_H_

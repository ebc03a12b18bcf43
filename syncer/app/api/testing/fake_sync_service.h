// The servers, as the sync runtime's tests meet them: a loopback HTTP server
// holding an in-memory model of the account's server objects, whose answers
// are computed from that model rather than canned.
//
// The model:
// - objects by server id (11 characters; the objects of one root share the
//   root's first three characters), each with a server sequence, a non-zero
//   part checksum, a root and an update time taken from the service's own
//   counter, which ticks once per stored object version;
// - spreadsheet cell sections, kept like objects under their thread;
// - per root a receipt that changes whenever an object of the root does;
// - the filter bases of checksum-filter requests, by checksum;
// - parcels by (type, key), CDN files by hash, bulk payloads by URL, invite
//   codes by code, and the metrics received;
// - the server id given to every temp id met, for good.
//
// Endpoints (PUT base + "/2/" + path word, GET of bulk payloads and files):
// - partial, zero-partial, update, zero-update: objects newer than the
//   request's cursor, oldest first, in pages. A request repeating a cursor
//   continues where the last answer to that cursor stopped; every page sets
//   the cursor (min_updated_usec, update_checkpoint_usec) to the update time
//   up to which everything was sent, and `more_data` until the last page.
// - save-payloads: stores each uploaded object (a known one takes only its
//   dirty and pending fields) and answers the stored versions. Every temp id
//   met, as an id or as a string equal to it anywhere in an object, maps to
//   one server id for good, so repeating an upload never makes a second
//   object; answered objects that were sent under a temp id carry it in
//   `temp_id`.
// - checksum-filter: roots whose receipt differs from the client's, or that
//   the client lacks, go into `root_ids_to_sync`; the client's root list
//   (full, or a delta against a stored filter base) becomes a new filter base.
//   checksum: the named roots' objects, and their receipts in
//   `group_marker_updates`, with the load-object states the test set.
// - load-object: one root in pages (a request with user_action_sequence 0
//   starts over), its receipt with the last page.
// - resolve-invite-link: the folder of an invite code the test added, with
//   the objects of the folder's root; an unknown code is answered with an
//   error and no folder.
// - backlog, get-parcels, metrics; GET "/bulk/N" and "/cdn/" + hash.
// Any other path is answered 404.
//
// Switches, per endpoint: fail the next N calls (status and body), answer
// bytes that do not parse, delay, silence, hold replies until released, leave
// chosen objects or parcels out, endless `more_data`, and the pace fields.
// Model-wide: withdraw a root (named in `root_ids_to_destroy`, its objects
// left out of the answers), forget the filter bases. A failed or silent call
// changes nothing in the model; an unparsable, delayed or held answer follows a
// call that did.
//
// Observation: every request body per endpoint (parse it with Requests<T>),
// and the model.
//
// Thread contract: every operation may be called from any thread; the HTTP
// server answers on its own I/O thread. mu_ guards all state.

#ifndef SYNCER_APP_API_TESTING_FAKE_SYNC_SERVICE_H_
#define SYNCER_APP_API_TESTING_FAKE_SYNC_SERVICE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "syncer/app/api/testing/fake_http_server.h"
#include "syncer/app/api/testing/test_certificates.h"
#include "syncer/core/store/object.h"

namespace proto::api {
class LoadObjectState;
}  // namespace proto::api

namespace proto::id {
enum Type : int;
}  // namespace proto::id

namespace proto::metrics {
class Metric;
}  // namespace proto::metrics

namespace syncer {
class Parcel;
class Payload;
class Receipt;
enum Parcel_Type : int;
}  // namespace syncer

namespace syncer::testing {

class FakeSyncService {
 public:
  enum class Endpoint {
    kPartial,
    kZeroPartial,
    kUpdate,
    kZeroUpdate,
    kChecksumFilter,
    kChecksum,
    kSavePayloads,
    kBacklog,
    kGetParcels,
    kMetrics,
    kLoadObject,
    kResolveInviteLink,
    kBulkPayload,  // GET
    kCdn,          // GET
    kOther,        // any other path: 404
  };
  static constexpr int kEndpointCount = static_cast<int>(Endpoint::kOther) + 1;

  // The pace a sync answer sets: checksum_loop_schedule_seconds of the
  // checksum answers, next_backlog_ms of the backlog's payload.
  enum class Pace {
    kNormal,  // 300 s; 60,000 ms
    kAbsent,
    kNegative,  // -1
    kZero,
    kHuge,  // the largest int32
  };

  // The servers' refusal of an expired token.
  static constexpr char kTokenExpiredBody[] =
      "OAuth token is invalid or expired (simple expiration)";
  // How long the waits below wait by default.
  static constexpr double kWaitSeconds = 20;

  FakeSyncService();
  ~FakeSyncService();

  FakeSyncService(const FakeSyncService&) = delete;
  FakeSyncService& operator=(const FakeSyncService&) = delete;

  // Listens on 127.0.0.1 at a free port; false when that fails.
  bool Start();
  // Closes every connection, held ones included. Idempotent.
  void Stop();

  // Serves https with the server certificate of `certificates`; a client
  // must trust its authority. Call before Start.
  void EnableTls(const TestCertificates& certificates);

  // "http://127.0.0.1:<port>", or "https://..." with TLS: the API base URL.
  std::string base_url() const;
  std::string cdn_base_url() const;
  // The underlying server, for the raw requests (headers, encodings).
  FakeHttpServer* http_server() { return &server_; }

  // --- The model ----------------------------------------------------------

  // Objects per page of the paged endpoints (50 at first).
  void SetPageSize(int objects);

  // A fresh server id of `type` (below 62) in the shard of `root_id`, or in a
  // new shard when `root_id` is empty.
  std::string NewId(proto::id::Type type, const std::string& root_id = "");

  // Stores `object` as the servers' new version of it: its id must be set;
  // an empty root_id makes it its own root. Sequence, part checksum and
  // update time are the service's; dirty, pending and temp_id are dropped.
  void Put(const Object& object);
  // Copies the stored object into `out` when it exists and is of out's
  // class.
  bool Get(const std::string& id, Object* out) const;
  // Stored object ids (cell sections included), ascending.
  std::vector<std::string> ObjectIds() const;
  // Roots that hold objects, ascending.
  std::vector<std::string> RootIds() const;
  // False for a root without objects.
  bool GetReceipt(const std::string& root_id, Receipt* out) const;
  // The server id given to `temp_id`; "" when none was.
  std::string ServerIdForTempId(const std::string& temp_id) const;
  // The update time of the latest stored version.
  int64_t now_usec() const;

  void PutParcel(const Parcel& parcel);
  // Served at the returned URL (base_url() + "/bulk/N").
  std::string PutBulkPayload(const Payload& payload);
  // Served at cdn_base_url() + "/" + hash.
  void PutCdnFile(const std::string& hash, const std::string& data);

  // A withdrawn root is named in every checksum-filter answer's
  // root_ids_to_destroy and its objects are left out of the other answers
  // (save-payloads' aside); load-object answers request_access. Restoring it
  // makes it a root the client lacks.
  void WithdrawRoot(const std::string& root_id);
  void RestoreRoot(const std::string& root_id);
  // Later requests against any earlier filter base find none.
  void ForgetFilterBases();
  int FilterBaseCount() const;

  // Invite links with `invite_code` resolve to `folder_id`.
  void AddInviteLink(const std::string& invite_code,
                     const std::string& folder_id);

  // Load-object answers for `root_id` carry these challenge ids.
  void SetChallengeIds(const std::string& root_id,
                       const std::vector<std::string>& ids);

  // Checksum answers carry `states` in load_object_states and
  // `ids_to_delete` in load_object_ids_to_delete, until set again.
  void SetLoadObjectStates(
      const std::vector<proto::api::LoadObjectState>& states,
      const std::vector<std::string>& ids_to_delete = {});

  std::vector<proto::metrics::Metric> metrics() const;

  // --- Switches, per endpoint ---------------------------------------------

  // The next `count` calls are answered `status` with `body`.
  void FailNext(Endpoint endpoint, int count, int status = 500,
                const std::string& body = "");
  // The next `count` calls are answered 200 with bytes that do not parse.
  void AnswerUnparsable(Endpoint endpoint, int count);
  void SetDelay(Endpoint endpoint, int milliseconds);
  // Calls get no answer until the client gives up or the service stops.
  void SetSilent(Endpoint endpoint, bool silent);
  // Answers the calls of other paths (the shell's conversions and uploads)
  // in place of 404; it runs under the service's lock, so it must not call
  // the service.
  void SetOtherAnswers(
      std::function<FakeHttpServer::Reply(const FakeHttpServer::Request&)> answer);
  // Answers wait until ReleaseHeld.
  void HoldReplies(Endpoint endpoint, bool hold);
  // Waits until `count` answers are held; false at the time-out.
  bool WaitForHeld(Endpoint endpoint, int count,
                   double timeout_seconds = kWaitSeconds);
  // Sends every held answer; returns how many.
  int ReleaseHeld(Endpoint endpoint);
  // Answers leave the object out; save-payloads ignores it (stores nothing
  // and answers nothing). `id` may be a temp id or its server id.
  void Omit(Endpoint endpoint, const std::string& id);
  void OmitParcel(Parcel_Type type, const std::string& key);
  // The next answer of a partial or update endpoint names `url` (from
  // PutBulkPayload) as a bulk payload to download.
  void AnnounceBulkPayload(Endpoint endpoint, const std::string& url);
  // The next `count` load-object answers carry a server error instead of
  // data.
  void AnswerLoadObjectWithError(int count, const std::string& message,
                                 bool should_retry);
  // Paged answers always say more_data, with empty pages past the end.
  void SetEndlessMoreData(Endpoint endpoint, bool endless);
  // For checksum-filter, checksum and backlog.
  void SetPace(Endpoint endpoint, Pace pace);

  // --- Observation ----------------------------------------------------------

  int CallCount(Endpoint endpoint) const;
  // Waits until `count` calls reached the endpoint; false at the time-out.
  bool WaitForCalls(Endpoint endpoint, int count,
                    double timeout_seconds = kWaitSeconds);
  // The bodies (PUT) or targets (GET, other) received, in order.
  std::vector<std::string> Received(Endpoint endpoint) const;
  template <typename Request>
  std::vector<Request> Requests(Endpoint endpoint) const {
    std::vector<Request> requests;
    for (const std::string& body : Received(endpoint)) {
      requests.emplace_back();
      requests.back().ParseFromString(body);
    }
    return requests;
  }

 private:
  class State;

  FakeHttpServer::Reply Answer(const FakeHttpServer::Request& request);

  std::unique_ptr<State> state_;
  FakeHttpServer server_;
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_API_TESTING_FAKE_SYNC_SERVICE_H_

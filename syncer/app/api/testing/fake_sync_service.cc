/*
 * Plays the sync servers for tests by answering HTTP calls from an in-memory model of objects,
 * roots and receipts. The HTTP server hands each request to Answer, which picks the endpoint by
 * method and path, records the call, applies the test's switches and otherwise lets State::Serve
 * parse the body and build a protobuf answer. Uploads have their temp ids replaced and end in
 * StoreVersion, which stamps every version with a new update time; downloads walk the objects in
 * the order of those times through Collect. The methods tests call change or read the same State
 * under its mutex, and a recorded call wakes the tests that wait for it.
 */
#include "syncer/app/api/testing/fake_sync_service.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "api.pb.h"
#include "id.pb.h"
#include "metrics.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/base/testing/wait_until.h"
#include "syncer/core/store/type.h"

namespace syncer::testing {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using Endpoint = FakeSyncService::Endpoint;
using Pace = FakeSyncService::Pace;
using Reply = FakeHttpServer::Reply;

// Update times look like the microsecond times of the servers.
constexpr int64_t kFirstUpdateUsec = 1700000000000000;
// The most objects NextPage puts in one answer until SetPageSize changes it; callers that hand
// Collect INT_MAX are not paged.
constexpr int kDefaultPageSize = 50;
// In seconds, so five minutes; the backlog pace below is in milliseconds, so one minute. PaceValue
// swaps either for an odd value when a test sets another Pace.
constexpr int32_t kNormalChecksumPaceSeconds = 300;
constexpr int32_t kNormalBacklogPaceMs = 60000;
// No response message parses from a key whose varint never ends.
constexpr char kUnparsableBody[] = "\xff\xff\xff";
// Marks the temp id of a cell, which is built from two other ids and so needs no id of its own
// from the counter.
constexpr std::string_view kCellPrefix = "temp:s:";
// "temp:A:" + 3 shard characters + 32 hex digits.
constexpr std::string_view kShardedThreadPrefix = "temp:A:";
// 7 characters of prefix, 3 of shard and 32 hex digits: 7 + 3 + 32 = 42. MapTempId checks the
// length as well as the prefix, because an id of another length does not carry its shard.
constexpr size_t kShardedThreadIdLength = 42;
// Shards this service makes start at "uaa", apart from the tests' own ids.
constexpr uint64_t kFirstShard = 20 * 52 * 52;
// Ends the recursion in MapTempId when uploaded roots name each other in a circle; at this depth
// it takes a fresh shard instead of following the root.
constexpr int kMaxRootDepth = 8;

// A character's position is its base-52 digit: 'a' is 0, 'z' is 25, 'A' is 26 and 'Z' is 51.
constexpr char kLetters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Ties the word after "/2/" to its endpoint. Route compares whole words, so "partial" does not
// catch "zero-partial" and the order of the table does not matter.
struct PathWord {
  const char* word;
  Endpoint endpoint;
};
constexpr PathWord kPathWords[] = {
    {"partial", Endpoint::kPartial},
    {"zero-partial", Endpoint::kZeroPartial},
    {"update", Endpoint::kUpdate},
    {"zero-update", Endpoint::kZeroUpdate},
    {"checksum-filter", Endpoint::kChecksumFilter},
    {"checksum", Endpoint::kChecksum},
    {"save-payloads", Endpoint::kSavePayloads},
    {"backlog", Endpoint::kBacklog},
    {"get-parcels", Endpoint::kGetParcels},
    {"metrics", Endpoint::kMetrics},
    {"load-object", Endpoint::kLoadObject},
    {"resolve-invite-link", Endpoint::kResolveInviteLink},
};

// `n` in base 52 over letters, most significant first.
std::string Letters(uint64_t n, int width) {
  // Starting from all 'a' pads small numbers on the left. Letters(53, 3) is "abb": 53 % 52 gives
  // 'b', then 1 % 52 gives 'b', and the first place stays 'a'. Digits beyond `width` are dropped,
  // so larger numbers wrap around.
  std::string out(width, 'a');
  for (int i = width - 1; i >= 0; --i) {
    out[i] = kLetters[n % 52];
    n /= 52;
  }
  return out;
}

// FNV-1a over the bytes with the seed mixed into its starting value, followed by a final scramble.
// It depends on nothing but its arguments, so checksums are the same from run to run.
uint64_t Hash(std::string_view text, uint64_t seed) {
  uint64_t h = 14695981039346656037ull ^ seed;
  for (const char c : text) {
    // Without the cast a byte above 0x7f would be sign-extended where char is signed, and the hash
    // would differ between platforms.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  // Multiplication carries changes only towards the high bits; these shifts bring them back down
  // into the low ones.
  h ^= h >> 31;
  h *= 0x9e3779b97f4a7c15ull;
  return h ^ (h >> 29);
}

// Never 0 (no checksum) nor the client's invalidation mark.
uint64_t NonZeroHash(std::string_view text, uint64_t seed) {
  // Callers pass a counter, a sequence or a root's version as the seed, so the same text hashes
  // differently once its object or root has changed.
  const uint64_t h = Hash(text, seed);
  return h == 0 || h == Type::kInvalidChecksum ? h + 1000 : h;
}

// New() makes an empty message of the dynamic type, so this copies a message known only through
// the base class. The caller owns the copy.
std::unique_ptr<Message> Clone(const Message& message) {
  std::unique_ptr<Message> copy(message.New());
  copy->CopyFrom(message);
  return copy;
}

// Header fields by name: cell sections number them apart.
const FieldDescriptor* Singular(const Message& message, const char* name,
                                FieldDescriptor::CppType type) {
  const FieldDescriptor* field = message.GetDescriptor()->FindFieldByName(name);
  // Reflection aborts on a field of another type or on a repeated one, so such a field counts as
  // absent and the helpers below need only a null check.
  if (field == nullptr || field->is_repeated() || field->cpp_type() != type) {
    return nullptr;
  }
  return field;
}

// Gives "" both for a field that is not set and for a message type without such a field; callers
// can't tell the two apart.
std::string GetString(const Message& message, const char* name) {
  const FieldDescriptor* field =
      Singular(message, name, FieldDescriptor::CPPTYPE_STRING);
  return field ? message.GetReflection()->GetString(message, field) : "";
}

// Does nothing when the message type has no singular string field of that name.
void SetString(Message* message, const char* name, const std::string& value) {
  const FieldDescriptor* field =
      Singular(*message, name, FieldDescriptor::CPPTYPE_STRING);
  if (field) message->GetReflection()->SetString(message, field, value);
}

// A type without a sequence reads as 0, the same as an object that was never numbered.
int64_t GetSequence(const Message& message) {
  const FieldDescriptor* field =
      Singular(message, "sequence", FieldDescriptor::CPPTYPE_INT64);
  return field ? message.GetReflection()->GetInt64(message, field) : 0;
}

// Sets whichever of the two fields the type has; either may be missing without harm to the other.
void SetVersionFields(Message* message, int64_t sequence, uint64_t checksum) {
  const Reflection* reflection = message->GetReflection();
  if (const FieldDescriptor* field =
          Singular(*message, "sequence", FieldDescriptor::CPPTYPE_INT64)) {
    reflection->SetInt64(message, field, sequence);
  }
  if (const FieldDescriptor* field = Singular(
          *message, "part_checksum", FieldDescriptor::CPPTYPE_UINT64)) {
    reflection->SetUInt64(message, field, checksum);
  }
}

// Looks the field up directly rather than through Singular, because the dirty and pending lists it
// must clear are repeated.
void ClearByName(Message* message, const char* name) {
  const FieldDescriptor* field =
      message->GetDescriptor()->FindFieldByName(name);
  if (field) message->GetReflection()->ClearField(message, field);
}

// The numbers in the dirty and pending lists: the fields an upload changes.
std::set<int> ChangedFields(const Message& message) {
  // A set, because a field may stand in both lists: dirty 3, 5 and pending 5, 8 give 3, 5, 8. A
  // message with neither list gives an empty set, and MergeFields then changes nothing.
  std::set<int> numbers;
  for (const char* name : {"dirty", "pending"}) {
    const FieldDescriptor* field =
        message.GetDescriptor()->FindFieldByName(name);
    if (field == nullptr || !field->is_repeated() ||
        field->cpp_type() != FieldDescriptor::CPPTYPE_INT32) {
      continue;
    }
    const Reflection* reflection = message.GetReflection();
    for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
      numbers.insert(reflection->GetRepeatedInt32(message, field, i));
    }
  }
  return numbers;
}

// The fields `numbers` of `stored` take their values from `upload`.
void MergeFields(const Message& upload, const std::set<int>& numbers,
                 Message* stored) {
  // The upload is const, so a copy is trimmed down to the changed fields and then merged as a
  // whole. Both messages must have the same type, which StoreUpload checks before the call.
  std::unique_ptr<Message> part = Clone(upload);
  const Reflection* reflection = part->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // Lists the fields that are set. They are gathered before any is cleared, so the loop does not
  // walk a message that changes under it.
  reflection->ListFields(*part, &fields);
  for (const FieldDescriptor* field : fields) {
    if (numbers.count(field->number()) == 0) {
      reflection->ClearField(part.get(), field);
    }
  }
  // MergeFrom would carry unknown fields over as well, although no changed number asked for them.
  reflection->MutableUnknownFields(part.get())->Clear();
  // The stored values go first because MergeFrom appends to repeated fields and skips unset ones.
  // With a stored list a, b and an uploaded list b, the result is b rather than a, b, b; a changed
  // field that the upload leaves unset ends up cleared.
  for (const int number : numbers) {
    if (const FieldDescriptor* field =
            stored->GetDescriptor()->FindFieldByNumber(number)) {
      stored->GetReflection()->ClearField(stored, field);
    }
  }
  stored->MergeFrom(*part);
}

// Replaces every string of `message`, nested messages included, by
// map(string).
void RewriteStrings(Message* message,
                    const std::function<std::string(const std::string&)>& map) {
  const Reflection* reflection = message->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // Lists set fields only, so unset strings are not visited and do not become set.
  reflection->ListFields(*message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (!field->is_repeated()) {
        RewriteStrings(reflection->MutableMessage(message, field), map);
        continue;
      }
      for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
        RewriteStrings(reflection->MutableRepeatedMessage(message, field, i),
                       map);
      }
      continue;
    }
    // Bytes fields have this C++ type too, so `map` also sees raw bytes and must return whatever
    // it does not recognize unchanged.
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_STRING) continue;
    if (!field->is_repeated()) {
      const std::string value = reflection->GetString(*message, field);
      const std::string mapped = map(value);
      // Writes back only a real change, so strings that hold no temp id are left alone.
      if (mapped != value) reflection->SetString(message, field, mapped);
      continue;
    }
    for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
      const std::string value =
          reflection->GetRepeatedString(*message, field, i);
      const std::string mapped = map(value);
      if (mapped != value) {
        reflection->SetRepeatedString(message, field, i, mapped);
      }
    }
  }
}

// An empty optional means the response field stays unset, which differs from kZero, where 0 is
// sent explicitly.
std::optional<int32_t> PaceValue(Pace pace, int32_t normal) {
  switch (pace) {
    case Pace::kNormal:
      return normal;
    case Pace::kAbsent:
      return std::nullopt;
    case Pace::kNegative:
      return -1;
    case Pace::kZero:
      return 0;
    case Pace::kHuge:
      return INT32_MAX;
  }
  // Reached for a value that no case above names; it counts as normal.
  return normal;
}

void SetChecksumPace(Pace pace, proto::api::SyncerResponse* response) {
  if (const std::optional<int32_t> seconds =
          PaceValue(pace, kNormalChecksumPaceSeconds)) {
    response->set_checksum_loop_schedule_seconds(*seconds);
  }
}

// The status stays at Reply's default of 200. Errors of the protocol itself also travel this way,
// inside the message.
Reply Ok(const google::protobuf::MessageLite& message) {
  Reply reply;
  reply.body = message.SerializeAsString();
  return reply;
}

// The body goes out as it is given, plain text in the callers here, not a serialized message.
Reply Status(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// The handler's answer to the request parsed from `body`; 400 when it does
// not parse.
template <typename Request, typename Handler>
Reply Parsed(const std::string& body, const Handler& handler) {
  Request request;
  // Handlers run only on a request that parsed, so none of them checks for malformed input and a
  // 400 leaves the model untouched.
  if (!request.ParseFromString(body)) return Status(400, "unparsable request");
  return handler(request);
}

// Judges by method and path together: a GET of "/2/partial" or a PUT to "/cdn/x" is kOther. Answer
// picks the switches and the record by this result before any body is parsed.
Endpoint Route(const FakeHttpServer::Request& request) {
  // Without a '?' find returns npos and substr keeps the whole target. "/2/partial?x=1" becomes
  // "/2/partial", and dropping the three characters of "/2/" leaves the word "partial".
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (request.method == "PUT" && path.starts_with("/2/")) {
    const std::string word = path.substr(3);
    for (const PathWord& entry : kPathWords) {
      if (word == entry.word) return entry.endpoint;
    }
    return Endpoint::kOther;
  }
  if (request.method == "GET" && path.starts_with("/bulk/")) {
    return Endpoint::kBulkPayload;
  }
  if (request.method == "GET" && path.starts_with("/cdn/")) {
    return Endpoint::kCdn;
  }
  return Endpoint::kOther;
}

}  // namespace

// The model, the switches and the record; every member is guarded by mu_,
// which every operation but the constructor expects held.
class FakeSyncService::State {
 public:
  // What a test has set for one endpoint, along with what that endpoint received. The counters are
  // used up by Answer and Serve as calls come in; the flags stay until a test changes them.
  struct Switches {
    // Calls still to be refused with fail_status. They do not reach the model, so a refused upload
    // is not stored.
    int fail_count = 0;
    int fail_status = 500;
    std::string fail_body;
    // Answers still to be spoiled. Unlike a failed call, such a call has been served, so the model
    // has already taken its changes.
    int unparsable_count = 0;
    int delay_ms = 0;
    // Checked after fail_count, so failures still outstanding are answered even while the endpoint
    // is silent.
    bool silent = false;
    bool hold = false;
    // Makes NextPage claim more data even when nothing is left.
    bool endless = false;
    Pace pace = Pace::kNormal;
    // Ids left out of answers, and for uploads also not stored. Either the temp or the server form
    // works; see Omitted.
    std::set<std::string> omit;
    // Bulk payloads the next answer names in its resources.
    std::vector<std::string> announced;
    // Load-object answers carrying an error instead of data.
    int error_count = 0;
    std::string error_message;
    bool error_should_retry = false;
    // One entry for each reply held back and not yet released, shared with the server's Reply;
    // ReleaseHeld empties it.
    std::vector<std::shared_ptr<FakeHttpServer::Hold>> held;
    // One entry per call, refused and silent ones included: the body of a PUT to a known endpoint,
    // otherwise the target. Nothing clears it, so its size is the number of calls so far.
    std::vector<std::string> received;
  };

  // The latest version of one object; earlier versions are not kept.
  struct Entry {
    // Null for a short while when SavePayloads creates the entry of a new cell before its first
    // version is stored.
    std::unique_ptr<Message> object;
    std::string root_id;
    // Also this entry's key in by_time_, so the two must change together.
    int64_t updated = 0;
    // Cell sections travel in document_cell_sections entries.
    bool cell = false;
    // These three ids are set for cells and name the group that AddToPayload puts the cell in.
    std::string thread_id;
    std::string document_id;
    std::string spreadsheet_id;
  };

  // May exist without any object, since WithdrawRoot, RestoreRoot and SetChallengeIds create it
  // for an id not seen before.
  struct RootState {
    int64_t version = 0;  // update time of the root's latest change
    // Entries in objects_ whose root_id is this root. At 0 the root is treated as not existing: no
    // receipt, no sync, "Object not found" on a load.
    int objects = 0;
    // The objects stay stored and are merely hidden by Visible, so RestoreRoot brings them back as
    // they were.
    bool withdrawn = false;
    std::vector<std::string> challenge_ids;
  };

  State() : changed_(&mu_) {}

  // The endpoint's value is the index, so kEndpointCount has to exceed the largest value of
  // Endpoint.
  Switches& switches(Endpoint endpoint) {
    return switches_[static_cast<int>(endpoint)];
  }

  // The model's answer to a call the switches let through.
  Reply Serve(Endpoint endpoint, const FakeHttpServer::Request& request);

  // A fresh id of `type` after `head` (shard and 'A').
  std::string NewIdLocked(proto::id::Type type, const std::string& head);
  // The shard of a server id; a new one for anything else.
  std::string ShardOf(const std::string& root_id);
  void PutLocked(const Message& object);
  bool GetReceiptLocked(const std::string& root_id, Receipt* out) const;

  Mutex mu_;
  // Signalled when Answer records a call; WaitForCalls and WaitForHeld sleep on it.
  CondVar changed_;
  std::array<Switches, kEndpointCount> switches_;
  int page_size_ = kDefaultPageSize;
  // Called from Serve with mu_ held, so a callback that uses this service's public methods would
  // lock mu_ a second time.
  std::function<Reply(const FakeHttpServer::Request&)> other_answers_;
  // Serialized parcels by type and key. Those also listed in omitted_parcels_ stay stored but are
  // not sent.
  std::map<std::pair<int, std::string>, std::string> parcels_;
  std::set<std::pair<int, std::string>> omitted_parcels_;
  std::map<std::string, std::string> bulk_payloads_;  // by path
  std::map<std::string, std::string> cdn_files_;      // by hash
  std::vector<std::string> metrics_;                  // serialized
  // By filter base checksum, the client's roots with the receipt signature it reported for each.
  // Each successful ChecksumFilter adds one, and older bases stay usable until ForgetFilterBases.
  std::map<uint64_t, std::map<std::string, uint64_t>> filter_bases_;
  int64_t clock_ = kFirstUpdateUsec;  // the latest update time handed out
  std::map<std::string, Entry> objects_;
  std::map<std::string, RootState> roots_;
  // Server id by temp id. Entries are not removed, so a client that repeats an upload gets the
  // same server id again.
  std::map<std::string, std::string> temp_ids_;
  std::map<std::string, std::string> invite_folders_;  // by invite code
  std::vector<proto::api::LoadObjectState> load_object_states_;
  std::vector<std::string> load_object_ids_to_delete_;

 private:
  using TempRoots = std::map<std::string, std::string>;

  // Objects newer than `cursor`, a page at a time; `update` names the
  // update family, whose cursor is the checkpoint.
  Reply Partial(int64_t cursor, Switches& sw, bool update);
  Reply SavePayloads(const proto::api::SavePayloadsRequest& request,
                     const Switches& sw);
  Reply ChecksumFilter(const proto::api::ChecksumRequest& request,
                       const Switches& sw);
  Reply Checksum(const proto::api::ChecksumRequest& request,
                 const Switches& sw);
  Reply LoadObject(const proto::api::ObjectRequest& request, Switches& sw);
  Reply ResolveInviteLink(const proto::api::ResolveInviteLinkRequest& request,
                          const Switches& sw);
  Reply Backlog(const proto::api::BacklogRequest& request, const Switches& sw);
  Reply GetParcels(const proto::api::GetParcelsRequest& request);
  Reply RecordMetrics(const proto::api::RecordMetricsRequest& request);
  // Names the root's current receipt in the response.
  void AddGroupMarker(const std::string& root_id,
                      proto::api::SyncerResponse* response) const;

  // Appends to `payload` the visible objects updated after `after` that
  // `wanted` accepts, oldest first, at most `limit`. Answers whether more
  // remain; *sent_up_to is the update time up to which all was looked at.
  bool Collect(int64_t after, const std::function<bool(const Entry&)>& wanted,
               const Switches& sw, int limit, Payload* payload,
               int64_t* sent_up_to) const;
  bool Visible(const Entry& entry, const Switches& sw) const;
  bool Omitted(const Switches& sw, const std::string& id) const;
  // The page of `key` continuing at its stored position, or after `start`.
  bool NextPage(const std::string& key, int64_t start,
                const std::function<bool(const Entry&)>& wanted,
                const Switches& sw, Payload* payload, int64_t* sent_up_to);

  // The upload's copy with every temp id replaced by its server id.
  std::unique_ptr<Message> Rewrite(const Message& upload,
                                   const TempRoots& roots);
  std::string MapTempId(const std::string& temp, const TempRoots& roots,
                        int depth = 0);
  // Stores an uploaded object or cell section and returns the answer.
  std::unique_ptr<Message> StoreUpload(const std::string& sent_id,
                                       const Message& upload,
                                       const std::string& root_id);
  const Entry& StoreVersion(const std::string& id,
                            std::unique_ptr<Message> object,
                            const std::string& root_id);
  void AddToPayload(const Entry& entry, Payload* payload) const;
  uint64_t Signature(const std::string& root_id) const;

  // Shared by all types and shards, so an id handed out but not yet stored is not handed out
  // again.
  uint64_t next_id_ = 0;
  uint64_t next_shard_ = kFirstShard;
  uint64_t next_filter_base_ = 0;
  // Object id by update time, with one entry per stored object, that of its latest version.
  // StoreVersion keeps it in step with Entry::updated.
  std::map<int64_t, std::string> by_time_;
  // By page key, the update time after which the next page resumes. A key without an entry starts
  // at the caller's own cursor.
  std::map<std::string, int64_t> continuations_;
};

// --- Endpoints ------------------------------------------------------------

Reply FakeSyncService::State::Serve(Endpoint endpoint,
                                    const FakeHttpServer::Request& request) {
  // A reference, not a copy: Partial empties the announced list and LoadObject counts down its
  // errors through it.
  Switches& sw = switches(endpoint);
  const std::string& body = request.body;
  switch (endpoint) {
    // The zero variants share the model's answer with their plain twins, but each endpoint has its
    // own switches and its own record.
    case Endpoint::kPartial:
    case Endpoint::kZeroPartial:
      return Parsed<proto::api::PartialRequest>(body, [&](const auto& r) {
        return Partial(r.min_updated_usec(), sw, /*update=*/false);
      });
    case Endpoint::kUpdate:
    case Endpoint::kZeroUpdate:
      return Parsed<proto::api::UpdateRequest>(body, [&](const auto& r) {
        return Partial(r.checkpoint_usec(), sw, /*update=*/true);
      });
    case Endpoint::kChecksumFilter:
      return Parsed<proto::api::ChecksumRequest>(
          body, [&](const auto& r) { return ChecksumFilter(r, sw); });
    case Endpoint::kChecksum:
      return Parsed<proto::api::ChecksumRequest>(
          body, [&](const auto& r) { return Checksum(r, sw); });
    case Endpoint::kSavePayloads:
      return Parsed<proto::api::SavePayloadsRequest>(
          body, [&](const auto& r) { return SavePayloads(r, sw); });
    case Endpoint::kBacklog:
      return Parsed<proto::api::BacklogRequest>(
          body, [&](const auto& r) { return Backlog(r, sw); });
    case Endpoint::kGetParcels:
      return Parsed<proto::api::GetParcelsRequest>(
          body, [&](const auto& r) { return GetParcels(r); });
    case Endpoint::kMetrics:
      return Parsed<proto::api::RecordMetricsRequest>(
          body, [&](const auto& r) { return RecordMetrics(r); });
    case Endpoint::kLoadObject:
      return Parsed<proto::api::ObjectRequest>(
          body, [&](const auto& r) { return LoadObject(r, sw); });
    case Endpoint::kResolveInviteLink:
      return Parsed<proto::api::ResolveInviteLinkRequest>(
          body, [&](const auto& r) { return ResolveInviteLink(r, sw); });
    case Endpoint::kBulkPayload: {
      // The keys are the paths PutBulkPayload made, such as "/bulk/1"; the whole target, query
      // included, has to match.
      const auto found = bulk_payloads_.find(request.target);
      if (found == bulk_payloads_.end()) return Status(404, "no such payload");
      Reply reply;
      reply.body = found->second;
      return reply;
    }
    case Endpoint::kCdn: {
      // Skips the five characters of "/cdn/". Route has checked that prefix, so the target is long
      // enough for substr.
      const auto found = cdn_files_.find(request.target.substr(5));
      if (found == cdn_files_.end()) return Status(404, "no such file");
      Reply reply;
      reply.body = found->second;
      return reply;
    }
    case Endpoint::kOther:
      if (other_answers_) return other_answers_(request);
      break;
  }
  return Status(404, "no such endpoint");
}

Reply FakeSyncService::State::Partial(int64_t cursor, Switches& sw,
                                      bool update) {
  // A negative cursor is taken as the start of time.
  cursor = std::max<int64_t>(0, cursor);
  // The client may repeat its cursor or move to the one it was given. With 60 objects at times T+1
  // to T+60 and pages of 50, the first answer to cursor 0 ends at T+50. Asking with 0 again
  // resumes at the stored position, and asking with T+50 starts there under a new key; both get
  // the last 10.
  const std::string key =
      std::string(update ? "update/" : "partial/") + std::to_string(cursor);
  proto::api::SyncerResponse response;
  Payload* payload = response.mutable_payloads();
  int64_t sent_up_to = 0;
  const bool more = NextPage(
      key, cursor, [](const Entry&) { return true; }, sw, payload, &sent_up_to);
  if (update) {
    payload->set_update_checkpoint_usec(sent_up_to);
  } else {
    payload->set_min_updated_usec(sent_up_to);
  }
  response.set_more_data(more);
  for (const std::string& url : sw.announced) {
    proto::api::SyncerResource* resource = response.add_resources();
    resource->set_type(proto::api::SyncerResource::PAYLOADS);
    resource->set_url(url);
  }
  // Announced for a single answer; a later page must not name the same bulk payloads again.
  sw.announced.clear();
  return Ok(response);
}

Reply FakeSyncService::State::SavePayloads(
    const proto::api::SavePayloadsRequest& request, const Switches& sw) {
  const Payload& upload = request.payloads();
  // Where each uploaded temp id belongs, so that a root's objects share its
  // shard whichever comes first.
  TempRoots roots;
  // A first pass over the whole upload, because a child may come before its root. The roots noted
  // here are still the ids the client sent; MapTempId translates them.
  Type::Enumerate(upload, [&roots](const std::string& id, const Type& type,
                                   const Object& object) {
    if (ID::IsTempId(id)) roots[id] = type.root_id(object);
    return true;
  });
  proto::api::SyncerResponse response;
  Payload* answer = response.mutable_payloads();
  Type::Enumerate(upload, [&](const std::string& id, const Type& type,
                              const Object& object) {
    // An omitted object is neither stored nor answered, so to the client the server looks as if it
    // had ignored it.
    if (id.empty() || Omitted(sw, id)) return true;
    std::unique_ptr<Message> copy = Rewrite(object, roots);
    // Read from the rewritten copy, so it is the root's server id even when the client knew the
    // root by a temp id.
    const std::string root_id = type.root_id(*copy);
    Type::AddCopyToPayload(answer, *StoreUpload(id, *copy, root_id));
    return true;
  });
  for (const Payload::DocumentCellSections& entry :
       upload.document_cell_sections()) {
    Payload::DocumentCellSections* answered = nullptr;
    for (const Section& cell : entry.cell_sections()) {
      if (cell.id().empty() || Omitted(sw, cell.id())) continue;
      // The group is created at the first cell to be answered, so a group whose cells are all
      // omitted does not appear in the answer.
      if (answered == nullptr) {
        answered = answer->add_document_cell_sections();
        // Takes over the group's own ids, drops the uploaded cells and maps the ids that remain,
        // since both the stored entry and the answer need server ids.
        answered->CopyFrom(entry);
        answered->clear_cell_sections();
        RewriteStrings(answered, [&](const std::string& value) {
          return MapTempId(value, roots);
        });
      }
      std::unique_ptr<Message> copy = Rewrite(cell, roots);
      const std::string id = GetString(*copy, "id");
      // The entry is marked as a cell before the version is stored, so that later downloads send
      // it in its group. For a new cell its object is still null here, and StoreUpload and
      // StoreVersion treat that as a first version.
      Entry& stored = objects_[id];
      stored.cell = true;
      stored.thread_id = answered->thread_id();
      stored.document_id = answered->document_id();
      stored.spreadsheet_id = answered->spreadsheet_id();
      // The thread serves as the cell's root, so the cell counts towards the thread's receipt.
      std::unique_ptr<Message> version =
          StoreUpload(cell.id(), *copy, answered->thread_id());
      answered->add_cell_sections()->CopyFrom(*version);
    }
  }
  return Ok(response);
}

Reply FakeSyncService::State::ChecksumFilter(
    const proto::api::ChecksumRequest& request, const Switches& sw) {
  proto::api::SyncerResponse response;
  SetChecksumPace(sw.pace, &response);
  // The client's roots with their receipt signatures (0: no receipt).
  std::map<std::string, uint64_t> client;
  // 0 means that the client names no base; its list of roots then starts out empty.
  if (request.filter_base_checksum() != 0) {
    const auto base = filter_bases_.find(request.filter_base_checksum());
    if (base == filter_bases_.end()) {
      // The answer to an unknown base ends here and names no roots and no new base, so the client
      // can't mistake it for "nothing to do".
      response.set_filter_base_checksum_found(false);
      return Ok(response);
    }
    client = base->second;
    // Removals come before the roots in the request, so a root named in both is kept with its new
    // signature.
    for (const std::string& removed : request.remove_roots_from_filter_base()) {
      client.erase(removed);
    }
  }
  for (const proto::api::RootData& root : request.root_data()) {
    client[root.root_id()] = root.receipt().signature();
  }
  response.set_filter_base_checksum_found(true);
  // The counter gives every answer a base of its own, even when two clients report the same roots.
  const uint64_t checksum = NonZeroHash("filter-base", ++next_filter_base_);
  // Stores what the client claims to have, not what the server has. A root that is out of date is
  // therefore listed again on each call until the client reports the current signature.
  filter_bases_[checksum] = client;
  response.set_next_filter_base_checksum(checksum);
  for (const auto& [root_id, root] : roots_) {
    // Listed on every call while withdrawn, whether or not the client named the root.
    if (root.withdrawn) {
      response.add_root_ids_to_destroy(root_id);
      continue;
    }
    if (root.objects == 0) continue;
    const auto known = client.find(root_id);
    // A client without a receipt has signature 0. Signature does not return 0, so such a root is
    // always sent for syncing.
    if (known == client.end() || known->second != Signature(root_id)) {
      response.add_root_ids_to_sync(root_id);
    }
  }
  return Ok(response);
}

Reply FakeSyncService::State::Checksum(
    const proto::api::ChecksumRequest& request, const Switches& sw) {
  proto::api::SyncerResponse response;
  SetChecksumPace(sw.pace, &response);
  std::set<std::string> wanted;
  for (const proto::api::RootData& root : request.root_data()) {
    const auto state = roots_.find(root.root_id());
    // Roots that are unknown, withdrawn or empty are passed over without an error, and they get no
    // marker.
    if (state == roots_.end() || state->second.withdrawn ||
        state->second.objects == 0) {
      continue;
    }
    wanted.insert(root.root_id());
  }
  int64_t sent_up_to = 0;
  // Starts at 0 and has no limit: each wanted root is sent whole, whatever the client already
  // holds.
  Collect(
      0, [&wanted](const Entry& e) { return wanted.count(e.root_id) > 0; }, sw,
      INT_MAX, response.mutable_payloads(), &sent_up_to);
  // The marker holds the root's full receipt even when the omit switch has hidden some objects, so
  // the receipt can run ahead of the data in the same answer.
  for (const std::string& root_id : wanted) AddGroupMarker(root_id, &response);
  for (const proto::api::LoadObjectState& state : load_object_states_) {
    *response.add_load_object_states() = state;
  }
  for (const std::string& id : load_object_ids_to_delete_) {
    response.add_load_object_ids_to_delete(id);
  }
  return Ok(response);
}

Reply FakeSyncService::State::LoadObject(
    const proto::api::ObjectRequest& request, Switches& sw) {
  // The client may ask by temp id, for example for a page it has just created; the answer carries
  // the server id.
  const auto mapped = temp_ids_.find(request.id());
  const std::string root_id =
      mapped == temp_ids_.end() ? request.id() : mapped->second;
  proto::api::ObjectResponse response;
  response.set_id(root_id);
  const proto::id::Type type = ID::Type(root_id);
  if (proto::id::Type_IsValid(type)) response.set_id_type(type);
  // Scripted errors come before the lookup, so they apply to unknown and withdrawn roots too, and
  // they do not move the load's position.
  if (sw.error_count > 0) {
    --sw.error_count;
    response.mutable_error()->set_message(sw.error_message);
    response.mutable_error()->set_should_retry(sw.error_should_retry);
    return Ok(response);
  }
  const auto root = roots_.find(root_id);
  if (root != roots_.end() && root->second.withdrawn) {
    response.set_request_access(true);
    return Ok(response);
  }
  if (root == roots_.end() || root->second.objects == 0) {
    response.mutable_error()->set_message("Object not found");
    return Ok(response);
  }
  // A load starts over at sequence 0 (a retry does too).
  const std::string key = "load/" + root_id + "/" + request.user_action_id();
  if (request.user_action_sequence() <= 0) continuations_.erase(key);
  proto::api::SyncerResponse* sync = response.mutable_syncer_response();
  int64_t sent_up_to = 0;
  // The key holds the root and the user action, so two loads of the same root page independently.
  const bool more = NextPage(
      key, 0, [&root_id](const Entry& e) { return e.root_id == root_id; }, sw,
      sync->mutable_payloads(), &sent_up_to);
  sync->set_more_data(more);
  // The receipt goes with the last page: before that the client has only part of the objects it
  // vouches for. With the endless switch on it is not sent.
  if (!more) AddGroupMarker(root_id, sync);
  for (const std::string& id : root->second.challenge_ids) {
    response.add_challenge_ids(id);
  }
  return Ok(response);
}

Reply FakeSyncService::State::ResolveInviteLink(
    const proto::api::ResolveInviteLinkRequest& request, const Switches& sw) {
  proto::api::ResolveInviteLinkResponse response;
  proto::api::SyncerResponse* answer = response.mutable_syncer_response();
  const auto invite = invite_folders_.find(request.invite_code());
  // An unknown code is a normal 200 answer with an error inside the nested sync response.
  if (invite == invite_folders_.end()) {
    answer->mutable_error()->set_message("Invite link not found");
    return Ok(response);
  }
  const std::string& folder_id = invite->second;
  const auto folder = objects_.find(folder_id);
  // A folder that is not stored counts as its own root. Its id is still returned, with whatever
  // objects belong to that root.
  const std::string root_id =
      folder == objects_.end() ? folder_id : folder->second.root_id;
  int64_t sent_up_to = 0;
  Collect(
      0, [&root_id](const Entry& e) { return e.root_id == root_id; }, sw,
      INT_MAX, answer->mutable_payloads(), &sent_up_to);
  response.set_folder_id(folder_id);
  return Ok(response);
}

Reply FakeSyncService::State::Backlog(const proto::api::BacklogRequest& request,
                                      const Switches& sw) {
  proto::api::SyncerResponse response;
  Payload* payload = response.mutable_payloads();
  int64_t sent_up_to = 0;
  // Everything newer than the client's backlog time goes into a single answer, so there is no
  // position to remember and no more_data to set.
  Collect(
      std::max<int64_t>(0, request.backlog_updated_usec()),
      [](const Entry&) { return true; }, sw, INT_MAX, payload, &sent_up_to);
  payload->set_backlog_updated_usec(sent_up_to);
  if (const std::optional<int32_t> pace =
          PaceValue(sw.pace, kNormalBacklogPaceMs)) {
    payload->set_next_backlog_ms(*pace);
  }
  return Ok(response);
}

Reply FakeSyncService::State::GetParcels(
    const proto::api::GetParcelsRequest& request) {
  proto::api::SyncerResponse response;
  for (const Parcel& wanted : request.parcels()) {
    // A parcel that is missing or omitted is left out without an error; the client has to notice
    // its absence.
    const std::pair<int, std::string> key(wanted.type(), wanted.key());
    const auto found = parcels_.find(key);
    if (found == parcels_.end() || omitted_parcels_.count(key) > 0) continue;
    response.mutable_payloads()->add_parcels()->ParseFromString(found->second);
  }
  return Ok(response);
}

Reply FakeSyncService::State::RecordMetrics(
    const proto::api::RecordMetricsRequest& request) {
  for (const proto::metrics::Metric& metric : request.metrics()) {
    metrics_.push_back(metric.SerializeAsString());
  }
  return Ok(proto::api::GenericResponse());
}

void FakeSyncService::State::AddGroupMarker(
    const std::string& root_id, proto::api::SyncerResponse* response) const {
  proto::api::RootData* marker = response->add_group_marker_updates();
  marker->set_root_id(root_id);
  // The result is ignored because the callers have already checked that the root has objects; for
  // an empty root the marker would carry a blank receipt.
  GetReceiptLocked(root_id, marker->mutable_receipt());
}

// --- Pages ------------------------------------------------------------------

bool FakeSyncService::State::Collect(
    int64_t after, const std::function<bool(const Entry&)>& wanted,
    const Switches& sw, int limit, Payload* payload,
    int64_t* sent_up_to) const {
  int count = 0;
  *sent_up_to = after;
  // upper_bound is strictly after, so an object whose time equals the cursor is not sent twice.
  for (auto it = by_time_.upper_bound(after); it != by_time_.end(); ++it) {
    const Entry& entry = objects_.at(it->second);
    // Skipped objects still move the cursor on, so the next page does not walk over them again.
    if (!wanted(entry) || !Visible(entry, sw)) {
      *sent_up_to = it->first;
      continue;
    }
    // Tested on the next object that would be sent, so true means that one really remains. With a
    // limit of 2 and visible objects at 1, 2 and 3 it stops at 3 with *sent_up_to at 2; with
    // objects at 1 and 2 alone it runs to the end and answers false.
    if (count == limit) return true;
    AddToPayload(entry, payload);
    ++count;
    *sent_up_to = it->first;
  }
  // Everything up to now was looked at.
  *sent_up_to = std::max(*sent_up_to, clock_);
  // Taking the larger value above means that a cursor already ahead of clock_ comes back unchanged
  // instead of moving backwards.
  return false;
}

bool FakeSyncService::State::NextPage(
    const std::string& key, int64_t start,
    const std::function<bool(const Entry&)>& wanted, const Switches& sw,
    Payload* payload, int64_t* sent_up_to) {
  const auto stopped = continuations_.find(key);
  const int64_t after =
      stopped == continuations_.end() ? start : stopped->second;
  const bool more = Collect(after, wanted, sw, page_size_, payload, sent_up_to);
  // With endless set the position is kept at the end, so further pages carry just what has changed
  // since and still promise more.
  if (more || sw.endless) {
    continuations_[key] = *sent_up_to;
  } else {
    // Forgotten once the last page is out, so the same key begins at its start again.
    continuations_.erase(key);
  }
  return more || sw.endless;
}

bool FakeSyncService::State::Visible(const Entry& entry,
                                     const Switches& sw) const {
  // A root without a state counts as not withdrawn.
  const auto root = roots_.find(entry.root_id);
  if (root != roots_.end() && root->second.withdrawn) return false;
  // Needs entry.object. Collect finds its entries through by_time_, which lists an object only
  // once a version is stored.
  return !Omitted(sw, GetString(*entry.object, "id"));
}

bool FakeSyncService::State::Omitted(const Switches& sw,
                                     const std::string& id) const {
  if (sw.omit.count(id) > 0) return true;
  // Either form of an id names it: the temp id or the server id it got.
  const auto mapped = temp_ids_.find(id);
  if (mapped != temp_ids_.end() && sw.omit.count(mapped->second) > 0) {
    return true;
  }
  // The reverse case: the test omitted a temp id, and `id` is the server id that it was given
  // later.
  for (const std::string& omitted : sw.omit) {
    const auto server = temp_ids_.find(omitted);
    if (server != temp_ids_.end() && server->second == id) return true;
  }
  return false;
}

void FakeSyncService::State::AddToPayload(const Entry& entry,
                                          Payload* payload) const {
  if (!entry.cell) {
    Type::AddCopyToPayload(payload, *entry.object);
    return;
  }
  Payload::DocumentCellSections* group = nullptr;
  // Looks for a group with the same three ids, so the cells of one document share an entry within
  // a payload however far apart their update times are.
  for (Payload::DocumentCellSections& candidate :
       *payload->mutable_document_cell_sections()) {
    if (candidate.thread_id() == entry.thread_id &&
        candidate.document_id() == entry.document_id &&
        candidate.spreadsheet_id() == entry.spreadsheet_id) {
      group = &candidate;
      break;
    }
  }
  if (group == nullptr) {
    group = payload->add_document_cell_sections();
    group->set_thread_id(entry.thread_id);
    group->set_document_id(entry.document_id);
    // Left unset when empty, so the client sees no spreadsheet rather than one with an empty id.
    if (!entry.spreadsheet_id.empty()) {
      group->set_spreadsheet_id(entry.spreadsheet_id);
    }
  }
  group->add_cell_sections()->CopyFrom(*entry.object);
}

// --- Uploads ----------------------------------------------------------------

std::unique_ptr<Message> FakeSyncService::State::Rewrite(
    const Message& upload, const TempRoots& roots) {
  // The copy keeps the request as it was sent. Ids are assigned on the way, so a reference to an
  // object that comes later in the upload fixes that object's server id already.
  std::unique_ptr<Message> copy = Clone(upload);
  RewriteStrings(copy.get(), [&](const std::string& value) {
    return MapTempId(value, roots);
  });
  return copy;
}

std::string FakeSyncService::State::MapTempId(const std::string& temp,
                                              const TempRoots& roots,
                                              int depth) {
  if (!ID::IsTempId(temp)) return temp;
  // Keeps the mapping stable: every mention of a temp id, in this upload or a later one, gets the
  // same server id.
  const auto known = temp_ids_.find(temp);
  if (known != temp_ids_.end()) return known->second;
  std::string server_id;
  if (temp.starts_with(kCellPrefix)) {
    // "temp:s:" + section + ";" + column: the parts map on their own.
    const size_t separator = temp.find(';');
    // Not a whole cell id; it is passed through and not remembered.
    if (separator == std::string::npos) return temp;
    const std::string section =
        temp.substr(kCellPrefix.size(), separator - kCellPrefix.size());
    const std::string column = temp.substr(separator + 1);
    // "temp:s:X;Y" becomes "s:" + the mapping of X + ";" + the mapping of Y. A part that is
    // already a server id comes back unchanged, so mixed pairs work.
    server_id = "s:" + MapTempId(section, roots, depth + 1) + ";" +
                MapTempId(column, roots, depth + 1);
  } else {
    const proto::id::Type type = ID::Type(temp);
    if (type >= 62) return temp;  // no type character: no server id
    std::string shard;
    const auto root = roots.find(temp);
    if (temp.starts_with(kShardedThreadPrefix) &&
        temp.size() == kShardedThreadIdLength) {
      // Such an id carries its shard itself, in the three characters after the prefix, and that
      // choice is kept over the root's shard.
      shard = temp.substr(kShardedThreadPrefix.size(), 3);
    } else if (root != roots.end() && root->second != temp &&
               !root->second.empty() && depth < kMaxRootDepth) {
      // Mapping the root first gives it its server id even if its own object has not been reached
      // yet; the child then takes the same first three characters.
      shard = ShardOf(MapTempId(root->second, roots, depth + 1));
    } else {
      shard = ShardOf("");
    }
    server_id = NewIdLocked(type, shard + "A");
  }
  temp_ids_[temp] = server_id;
  return server_id;
}

std::string FakeSyncService::State::ShardOf(const std::string& root_id) {
  // "uaaAx..." gives "uaa". An empty, shorter or temp id has no shard to read, so the counter
  // moves on: "uaa", "uab" and so forth.
  if (root_id.size() >= 3 && !ID::IsTempId(root_id)) {
    return root_id.substr(0, 3);
  }
  return Letters(next_shard_++, 3);
}

// Expects an upload already passed through Rewrite, so its "id" is the server id while sent_id is
// what the client called it. Returns a copy for the answer, owned by the caller.
std::unique_ptr<Message> FakeSyncService::State::StoreUpload(
    const std::string& sent_id, const Message& upload,
    const std::string& root_id) {
  const std::string id = GetString(upload, "id");
  const auto stored = objects_.find(id);
  std::unique_ptr<Message> next;
  // A merge needs a stored object of the same message type, since MergeFrom aborts on another one;
  // otherwise the upload replaces what was there.
  if (stored != objects_.end() && stored->second.object != nullptr &&
      stored->second.object->GetDescriptor() == upload.GetDescriptor()) {
    // A known object takes only the fields the client changed.
    next = Clone(*stored->second.object);
    MergeFields(upload, ChangedFields(upload), next.get());
  } else {
    next = Clone(upload);
  }
  // A copy, so that the temp_id set below goes to the client and not into the model.
  std::unique_ptr<Message> answer =
      Clone(*StoreVersion(id, std::move(next), root_id).object);
  // Lets the client match the answer to the object it knows by its temp id; not needed when the id
  // did not change.
  if (sent_id != id) SetString(answer.get(), "temp_id", sent_id);
  return answer;
}

// The single place where versions enter the model, from uploads and from Put alike. It keeps
// objects_, by_time_ and the roots' counts consistent, so other code must not replace an Entry's
// object directly.
const FakeSyncService::State::Entry& FakeSyncService::State::StoreVersion(
    const std::string& id, std::unique_ptr<Message> object,
    const std::string& root_id) {
  // These fields describe the client's upload, not the object, and must not come back in later
  // downloads.
  for (const char* name : {"dirty", "pending", "temp_id"}) {
    ClearByName(object.get(), name);
  }
  Entry& entry = objects_[id];
  // A stored object goes from 7 to 8 whatever sequence the new version carries. A first version
  // counts on from its own: 4 becomes 5, while 0 or a negative one becomes 1.
  const int64_t sequence =
      (entry.object ? GetSequence(*entry.object)
                    : std::max<int64_t>(GetSequence(*object), 0)) +
      1;
  SetVersionFields(object.get(), sequence, NonZeroHash(id, sequence));
  // Must run before the entry takes its new root and time, which are the keys to the old records.
  // Otherwise by_time_ would list the object twice and a former root would go on counting it.
  if (entry.object) {
    by_time_.erase(entry.updated);
    --roots_[entry.root_id].objects;
  }
  entry.object = std::move(object);
  entry.root_id = root_id;
  // Raising the clock for each version makes update times unique, which by_time_ needs as its key.
  // The first one is 1700000000000001.
  entry.updated = ++clock_;
  by_time_[entry.updated] = id;
  RootState& root = roots_[root_id];
  ++root.objects;
  // Changes the root's signature, and that is what makes ChecksumFilter ask clients to sync it.
  root.version = entry.updated;
  // The reference stays valid while other entries are added, because std::map does not move its
  // nodes.
  return entry;
}

uint64_t FakeSyncService::State::Signature(const std::string& root_id) const {
  const auto root = roots_.find(root_id);
  // Rests on the root's id and version alone, so any stored version under the root changes it. An
  // unknown root hashes with version 0.
  return NonZeroHash(root_id, root == roots_.end() ? 0 : root->second.version);
}

// --- Model operations (mu_ held) ---------------------------------------------

std::string FakeSyncService::State::NewIdLocked(proto::id::Type type,
                                                const std::string& head) {
  for (;;) {
    // Shard and 'A', the type's character, then six letters of the counter. The loop steps past
    // ids that a test has stored under a name of its own.
    std::string id = head + ID::CharFromType(type) + Letters(next_id_++, 6);
    if (objects_.count(id) == 0) return id;
  }
}

// Replaces the whole object, unlike an upload, which merges changed fields.
void FakeSyncService::State::PutLocked(const Message& object) {
  const std::string id = GetString(object, "id");
  std::string root_id = GetString(object, "root_id");
  // An object without a root id, or of a type that has no such field, is its own root.
  if (root_id.empty()) root_id = id;
  StoreVersion(id, Clone(object), root_id);
}

bool FakeSyncService::State::GetReceiptLocked(const std::string& root_id,
                                              Receipt* out) const {
  const auto root = roots_.find(root_id);
  // `out` is left as it was when there is no receipt.
  if (root == roots_.end() || root->second.objects == 0) return false;
  out->Clear();
  Receipt::ReceiptData* data = out->mutable_receipt_data();
  data->set_root_id(root_id);
  std::map<int, int64_t> sequences;  // by type
  for (const auto& [id, entry] : objects_) {
    if (entry.root_id != root_id || entry.object == nullptr) continue;
    // The highest sequence among the root's objects of one type: two objects at 3 and 5 give 5. An
    // object without a sequence still adds its type, at 0.
    int64_t& top = sequences[ID::Type(id)];
    top = std::max(top, GetSequence(*entry.object));
  }
  for (const auto& [type, sequence] : sequences) {
    if (!proto::id::Type_IsValid(type)) continue;
    Receipt::ReceiptData::GroupSequences* group = data->add_group_sequences();
    group->set_id_type(static_cast<proto::id::Type>(type));
    group->set_marker_sequence(sequence);
  }
  out->set_version(root->second.version);
  // The same value ChecksumFilter compares, so a client that reports this receipt is not told to
  // sync the root until it changes.
  out->set_signature(Signature(root_id));
  return true;
}

// --- FakeSyncService
// ----------------------------------------------------------

FakeSyncService::FakeSyncService() : state_(std::make_unique<State>()) {
  // The script uses state_ on the server's I/O thread, so the server has to stop before this
  // object's members go away.
  server_.SetScript([this](const FakeHttpServer::Request& request) {
    return Answer(request);
  });
}

// Ends the I/O thread first, so no request can reach state_ while it is being destroyed.
FakeSyncService::~FakeSyncService() { Stop(); }

bool FakeSyncService::Start() { return server_.Start(); }

void FakeSyncService::EnableTls(const TestCertificates& certificates) {
  server_.EnableTls(certificates.server_cert_pem, certificates.server_key_pem);
}

void FakeSyncService::Stop() { server_.Stop(); }

std::string FakeSyncService::base_url() const { return server_.base_url(); }

// Has no trailing slash: the client adds "/" and the file's hash, which gives the "/cdn/" prefix
// Route looks for.
std::string FakeSyncService::cdn_base_url() const {
  return server_.base_url() + "/cdn";
}

// The switches apply in a fixed order: failure, silence, the model's answer, a spoiled body, then
// delay and hold. A failed call is therefore neither delayed nor held.
FakeHttpServer::Reply FakeSyncService::Answer(
    const FakeHttpServer::Request& request) {
  const Endpoint endpoint = Route(request);
  // Held for the whole call, so a request sees the model and the switches at a single moment and
  // tests see it either unserved or fully served.
  MutexLock lock(&state_->mu_);
  State::Switches& sw = state_->switches(endpoint);
  const bool put = request.method == "PUT" && endpoint != Endpoint::kOther;
  sw.received.push_back(put ? request.body : request.target);
  // One signal covers both kinds of waiter: mu_ stays locked until the reply is ready, so a test
  // that wakes already sees the hold added below.
  state_->changed_.SignalAll();
  if (sw.fail_count > 0) {
    --sw.fail_count;
    return Status(sw.fail_status, sw.fail_body);
  }
  if (sw.silent) {
    Reply reply;
    reply.silent = true;
    return reply;
  }
  // Runs even when the body is about to be spoiled, so an upload can be stored while the client
  // can't read the answer.
  Reply reply = state_->Serve(endpoint, request);
  if (sw.unparsable_count > 0) {
    --sw.unparsable_count;
    reply = Status(200, kUnparsableBody);
  }
  // Overrides any delay that an answer from SetOtherAnswers brought along.
  reply.delay_ms = sw.delay_ms;
  if (sw.hold) {
    reply.hold = std::make_shared<FakeHttpServer::Hold>();
    sw.held.push_back(reply.hold);
  }
  return reply;
}

void FakeSyncService::SetOtherAnswers(
    std::function<FakeHttpServer::Reply(const FakeHttpServer::Request&)> answer) {
  MutexLock lock(&state_->mu_);
  state_->other_answers_ = std::move(answer);
}

void FakeSyncService::SetPageSize(int objects) {
  MutexLock lock(&state_->mu_);
  // At least 1: with a page of 0 Collect would report more data without ever moving its cursor.
  state_->page_size_ = std::max(1, objects);
}

std::string FakeSyncService::NewId(proto::id::Type type,
                                   const std::string& root_id) {
  MutexLock lock(&state_->mu_);
  // Nothing is stored under the new id until it is Put or uploaded. An empty root_id gets a fresh
  // shard.
  return state_->NewIdLocked(type, state_->ShardOf(root_id) + "A");
}

void FakeSyncService::Put(const Object& object) {
  MutexLock lock(&state_->mu_);
  state_->PutLocked(object);
}

bool FakeSyncService::Get(const std::string& id, Object* out) const {
  MutexLock lock(&state_->mu_);
  const auto found = state_->objects_.find(id);
  // Also false when the stored object is of another message type than `out`, as CopyFrom would
  // abort on that.
  if (found == state_->objects_.end() || found->second.object == nullptr ||
      found->second.object->GetDescriptor() != out->GetDescriptor()) {
    return false;
  }
  out->CopyFrom(*found->second.object);
  return true;
}

std::vector<std::string> FakeSyncService::ObjectIds() const {
  MutexLock lock(&state_->mu_);
  std::vector<std::string> ids;
  for (const auto& [id, entry] : state_->objects_) {
    if (entry.object) ids.push_back(id);
  }
  return ids;
}

std::vector<std::string> FakeSyncService::RootIds() const {
  MutexLock lock(&state_->mu_);
  std::vector<std::string> ids;
  for (const auto& [id, root] : state_->roots_) {
    // Skips roots known only through a switch such as WithdrawRoot; a withdrawn root that has
    // objects is listed.
    if (root.objects > 0) ids.push_back(id);
  }
  return ids;
}

bool FakeSyncService::GetReceipt(const std::string& root_id,
                                 Receipt* out) const {
  MutexLock lock(&state_->mu_);
  return state_->GetReceiptLocked(root_id, out);
}

std::string FakeSyncService::ServerIdForTempId(
    const std::string& temp_id) const {
  MutexLock lock(&state_->mu_);
  const auto found = state_->temp_ids_.find(temp_id);
  return found == state_->temp_ids_.end() ? "" : found->second;
}

int64_t FakeSyncService::now_usec() const {
  MutexLock lock(&state_->mu_);
  // The latest update time handed out, not the real time; it moves only when a version is stored.
  return state_->clock_;
}

void FakeSyncService::PutParcel(const Parcel& parcel) {
  MutexLock lock(&state_->mu_);
  state_->parcels_[{parcel.type(), parcel.key()}] = parcel.SerializeAsString();
}

std::string FakeSyncService::PutBulkPayload(const Payload& payload) {
  MutexLock lock(&state_->mu_);
  // Numbers from 1 by the count so far; payloads are not removed, so each path is new.
  const std::string path =
      "/bulk/" + std::to_string(state_->bulk_payloads_.size() + 1);
  state_->bulk_payloads_[path] = payload.SerializeAsString();
  return base_url() + path;
}

void FakeSyncService::PutCdnFile(const std::string& hash,
                                 const std::string& data) {
  MutexLock lock(&state_->mu_);
  state_->cdn_files_[hash] = data;
}

void FakeSyncService::WithdrawRoot(const std::string& root_id) {
  MutexLock lock(&state_->mu_);
  // Works for a root not seen before as well; ChecksumFilter then tells clients to destroy an id
  // without objects.
  state_->roots_[root_id].withdrawn = true;
}

void FakeSyncService::RestoreRoot(const std::string& root_id) {
  MutexLock lock(&state_->mu_);
  // The version stays the same, so a client that still reports the old receipt is not told to sync
  // the root again.
  state_->roots_[root_id].withdrawn = false;
}

void FakeSyncService::ForgetFilterBases() {
  MutexLock lock(&state_->mu_);
  state_->filter_bases_.clear();
}

int FakeSyncService::FilterBaseCount() const {
  MutexLock lock(&state_->mu_);
  return static_cast<int>(state_->filter_bases_.size());
}

void FakeSyncService::SetChallengeIds(const std::string& root_id,
                                      const std::vector<std::string>& ids) {
  MutexLock lock(&state_->mu_);
  state_->roots_[root_id].challenge_ids = ids;
}

void FakeSyncService::AddInviteLink(const std::string& invite_code,
                                    const std::string& folder_id) {
  MutexLock lock(&state_->mu_);
  state_->invite_folders_[invite_code] = folder_id;
}

void FakeSyncService::SetLoadObjectStates(
    const std::vector<proto::api::LoadObjectState>& states,
    const std::vector<std::string>& ids_to_delete) {
  MutexLock lock(&state_->mu_);
  state_->load_object_states_ = states;
  state_->load_object_ids_to_delete_ = ids_to_delete;
}

std::vector<proto::metrics::Metric> FakeSyncService::metrics() const {
  MutexLock lock(&state_->mu_);
  std::vector<proto::metrics::Metric> metrics(state_->metrics_.size());
  for (size_t i = 0; i < metrics.size(); ++i) {
    metrics[i].ParseFromString(state_->metrics_[i]);
  }
  return metrics;
}

void FakeSyncService::FailNext(Endpoint endpoint, int count, int status,
                               const std::string& body) {
  MutexLock lock(&state_->mu_);
  State::Switches& sw = state_->switches(endpoint);
  // Replaces what an earlier call left over instead of adding to it.
  sw.fail_count = count;
  sw.fail_status = status;
  sw.fail_body = body;
}

void FakeSyncService::AnswerUnparsable(Endpoint endpoint, int count) {
  MutexLock lock(&state_->mu_);
  state_->switches(endpoint).unparsable_count = count;
}

void FakeSyncService::SetDelay(Endpoint endpoint, int milliseconds) {
  MutexLock lock(&state_->mu_);
  state_->switches(endpoint).delay_ms = milliseconds;
}

void FakeSyncService::SetSilent(Endpoint endpoint, bool silent) {
  MutexLock lock(&state_->mu_);
  state_->switches(endpoint).silent = silent;
}

void FakeSyncService::HoldReplies(Endpoint endpoint, bool hold) {
  MutexLock lock(&state_->mu_);
  // Affects replies from now on; turning it off does not release those already held.
  state_->switches(endpoint).hold = hold;
}

bool FakeSyncService::WaitForHeld(Endpoint endpoint, int count,
                                  double timeout_seconds) {
  MutexLock lock(&state_->mu_);
  const State::Switches& sw = state_->switches(endpoint);
  return WaitUntil(
      &state_->changed_,
      [&] { return static_cast<int>(sw.held.size()) >= count; },
      timeout_seconds);
}

int FakeSyncService::ReleaseHeld(Endpoint endpoint) {
  std::vector<std::shared_ptr<FakeHttpServer::Hold>> held;
  {
    MutexLock lock(&state_->mu_);
    // Taken out under the lock but released outside it, because Release runs the server's send
    // callback, which should not run with mu_ held.
    held.swap(state_->switches(endpoint).held);
  }
  for (const auto& hold : held) hold->Release();
  return static_cast<int>(held.size());
}

void FakeSyncService::Omit(Endpoint endpoint, const std::string& id) {
  MutexLock lock(&state_->mu_);
  state_->switches(endpoint).omit.insert(id);
}

void FakeSyncService::AnnounceBulkPayload(Endpoint endpoint,
                                          const std::string& url) {
  MutexLock lock(&state_->mu_);
  state_->switches(endpoint).announced.push_back(url);
}

void FakeSyncService::AnswerLoadObjectWithError(int count,
                                                const std::string& message,
                                                bool should_retry) {
  MutexLock lock(&state_->mu_);
  State::Switches& sw = state_->switches(Endpoint::kLoadObject);
  sw.error_count = count;
  sw.error_message = message;
  sw.error_should_retry = should_retry;
}

void FakeSyncService::OmitParcel(Parcel_Type type, const std::string& key) {
  MutexLock lock(&state_->mu_);
  state_->omitted_parcels_.insert({type, key});
}

void FakeSyncService::SetEndlessMoreData(Endpoint endpoint, bool endless) {
  MutexLock lock(&state_->mu_);
  state_->switches(endpoint).endless = endless;
}

void FakeSyncService::SetPace(Endpoint endpoint, Pace pace) {
  MutexLock lock(&state_->mu_);
  state_->switches(endpoint).pace = pace;
}

int FakeSyncService::CallCount(Endpoint endpoint) const {
  MutexLock lock(&state_->mu_);
  return static_cast<int>(state_->switches(endpoint).received.size());
}

bool FakeSyncService::WaitForCalls(Endpoint endpoint, int count,
                                   double timeout_seconds) {
  MutexLock lock(&state_->mu_);
  const State::Switches& sw = state_->switches(endpoint);
  return WaitUntil(
      &state_->changed_,
      [&] { return static_cast<int>(sw.received.size()) >= count; },
      timeout_seconds);
}

std::vector<std::string> FakeSyncService::Received(Endpoint endpoint) const {
  MutexLock lock(&state_->mu_);
  return state_->switches(endpoint).received;
}

}  // namespace syncer::testing

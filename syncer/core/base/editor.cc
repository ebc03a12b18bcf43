/*
 * Turns protobuf messages into script text and computes the position path of a section. The script
 * builders share one helper that appends a message's quoted base64 to a string. Each works on a
 * local string and hands it over only after serialization has succeeded, so a failure leaves the
 * caller's output untouched. The path walk collects positions from the section upward and joins
 * them in reverse.
 */
#include "syncer/core/base/editor.h"

#include <ostream>
#include <set>
#include <string_view>
#include <vector>

#include "bridge.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/proto_io.h"

namespace syncer {

namespace {

constexpr std::string_view kToJsCall =
    "platform.native.bridge.handleToJsMessageBinary(";
constexpr std::string_view kResponseCall =
    "platform.native.bridge.invokeResponseCallbackBinary(";

// The quoted base64 of `message`, or false when it cannot be serialized.
// Partial serialization: bridge messages declare required fields that the
// page tolerates missing, and the checked form aborts the process on them.
bool Literal(const google::protobuf::MessageLite& message, std::string* out) {
  std::string bytes;
  if (!SerializeMessage(message, &bytes)) return false;
  modp_b64_encode(&bytes);
  // Room for the two quotes as well. The base64 alphabet has no quote or backslash, so the text
  // needs no escaping.
  out->reserve(out->size() + bytes.size() + 2);
  out->push_back('"');
  out->append(bytes);
  out->push_back('"');
  return true;
}

const Section* Find(
    const std::map<std::string, std::shared_ptr<Section>>& sections,
    const std::string& id) {
  auto it = sections.find(id);
  return it == sections.end() ? nullptr : it->second.get();
}

}  // namespace

bool Editor::OutputBinary(const google::protobuf::MessageLite& message,
                          std::ostream& out) {
  std::string literal;
  if (!Literal(message, &literal)) return false;
  out << literal;
  return true;
}

bool Editor::GetJavaScriptBinary(const proto::bridge::ToJs& message,
                                 std::string* out) {
  std::string call(kToJsCall);
  if (!Literal(message, &call)) return false;
  call.push_back(')');
  *out = std::move(call);
  return true;
}

bool Editor::GetJavaScriptBinary(int request_id,
                                 const proto::bridge::FromJsResponse& response,
                                 std::string* out) {
  std::string call(kResponseCall);
  call.append(std::to_string(request_id));
  call.push_back(',');
  if (!Literal(response, &call)) return false;
  call.push_back(')');
  *out = std::move(call);
  return true;
}

std::string Editor::GetPositionPath(
    const Section* section,
    const std::map<std::string, std::shared_ptr<Section>>& sections) {
  if (section == nullptr) return std::string();
  if (section->parents().ids().empty()) return section->position();

  // Innermost first. Parent chains come from synced data; a cycle in them
  // must end the walk rather than loop forever.
  std::vector<const std::string*> positions;
  std::set<std::string> visited = {section->id()};
  const Section* current = section;
  while (current != nullptr) {
    positions.push_back(&current->position());
    const auto& ids = current->parents().ids();
    if (ids.empty()) break;
    // Last to first, because the join below reverses the list: parents P, Q, R of S are collected
    // as s, r, q, then p on the next turn, giving p-q-r-s.
    for (int i = ids.size() - 1; i >= 1; --i) {
      if (const Section* parent = Find(sections, ids[i])) {
        positions.push_back(&parent->position());
      }
    }
    // The set starts with the section's own id, so a section that names itself as parent stops
    // here after one turn.
    if (!visited.insert(ids[0]).second) break;
    current = Find(sections, ids[0]);
  }

  std::string path;
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    // Tests the place, not whether the path is still empty, so an empty outermost position keeps
    // its separator.
    if (it != positions.rbegin()) path.push_back('-');
    path.append(**it);
  }
  return path;
}

}  // namespace syncer

// Script text for the web views: the literal of a message (its binary form as
// quoted base64), the two standard native-to-script calls, and the position
// path of a document section.
//
// Thread-safe: static functions without state.

#ifndef SYNCER_CORE_BASE_EDITOR_H_
#define SYNCER_CORE_BASE_EDITOR_H_

#include <iosfwd>
#include <map>
#include <memory>
#include <string>

namespace google::protobuf {
class MessageLite;
}
namespace proto::bridge {
class FromJsResponse;
class ToJs;
}  // namespace proto::bridge

namespace syncer {

class Section;

class Editor {
 public:
  Editor() = delete;

  // Writes the script literal of `message` to `out`. Returns false, having
  // written nothing, when the message cannot be serialized.
  static bool OutputBinary(const google::protobuf::MessageLite& message,
                           std::ostream& out);

  // Builds the call that delivers `message` to the page. On success replaces
  // `*out`; on failure leaves it unchanged and returns false.
  static bool GetJavaScriptBinary(const proto::bridge::ToJs& message,
                                  std::string* out);

  // Builds the call that answers the page's request `request_id`; `*out` is
  // handled as above.
  static bool GetJavaScriptBinary(int request_id,
                                  const proto::bridge::FromJsResponse& response,
                                  std::string* out);

  // Positions of the section's ancestors and its own, outermost first, joined
  // by "-". The first parent id is followed upward; the other parent ids only
  // add their own positions. `sections` maps ids to the loaded sections of the
  // same document; ids it lacks are skipped. Empty for a null `section`.
  static std::string GetPositionPath(
      const Section* section,
      const std::map<std::string, std::shared_ptr<Section>>& sections);
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_EDITOR_H_

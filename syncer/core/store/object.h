// The engine's name for a synced object: any protocol-buffer message. Objects
// are read and written as Object and interpreted through their type's
// behaviour (syncer::Type).

#ifndef SYNCER_CORE_STORE_OBJECT_H_
#define SYNCER_CORE_STORE_OBJECT_H_

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace syncer {

using Object = google::protobuf::Message;

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_OBJECT_H_

// The engine's entry point for the user interface's data requests.
//
// One Handlers object per account engine holds what the handlers share: the
// store, the engine (null for a store without one), the account's user id,
// metrics, the object loader and the messaging-presence state.
//
// Thread contract: handler calls arrive on the shell's operation queue and
// may run concurrently; mu_ guards the presence state below it. Start and
// Stop are the engine's, called as it starts and stops updating.

#ifndef SYNCER_APP_HANDLERS_H_
#define SYNCER_APP_HANDLERS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "syncer/core/mutex.h"

namespace syncer {

class Application;
class Database;
class Metrics;
class ObjectLoader;

class Handlers {
 public:
  // A recent send in a thread, for messaging presence.
  struct SentMessage {
    int64_t final_message_usec = 0;
    int64_t send_usec = 0;
  };

  // Neither pointer is owned; `application` may be null, and then the
  // handlers keep metrics of their own.
  Handlers(Database* database, Application* application);
  ~Handlers();

  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;

  void Start();
  void Stop();

  Metrics* metrics() const { return metrics_; }
  ObjectLoader* object_loader() const { return object_loader_.get(); }

 private:
  Database* const database_;
  Application* const application_;
  const std::string user_id_;
  std::unique_ptr<Metrics> own_metrics_;
  Metrics* const metrics_;
  std::unique_ptr<ObjectLoader> object_loader_;
  Mutex mu_;
  // Guarded by mu_.
  std::string viewed_thread_id_;
  int64_t viewed_since_usec_ = 0;
  std::map<std::string, SentMessage> sent_messages_;
};

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_H_

// The main loop on GLib's default main context, so that it turns together
// with GTK's. One GLib source carries all of the loop's blocks and timers;
// while a modal run is under way the source offers only the work that may
// run in the modal-panel mode, and the default-mode timers wait for it to end.
//
// Thread contract: as MainLoop. The thread that runs the loop must be the one
// that owns the default main context (the program's main thread).

#ifndef PLATFORM_LINUX_GLIB_MAIN_LOOP_H_
#define PLATFORM_LINUX_GLIB_MAIN_LOOP_H_

#include <functional>
#include <vector>

#include "platform/main_loop.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace platform {

class GlibMainLoop : public MainLoop {
 public:
  // `monotonic` must outlive the loop.
  explicit GlibMainLoop(const syncer::Clock* monotonic);
  ~GlibMainLoop() override;

  void Run() override;
  void Quit() override;
  int RunModal() override;
  void StopModal(int response) override;
  bool InModalRun() const override { return !modal_runs_.empty(); }

  // Turns the loop until `done` holds or `timeout_seconds` have passed, and
  // returns done(). Checks `done` at least every 10 ms, so it may watch state
  // that other threads change. For tests and tools.
  bool RunUntil(const std::function<bool()>& done, double timeout_seconds);

 protected:
  void WakeUp() override;

 private:
  struct Source;
  struct Nested {
    GMainLoop* loop = nullptr;
    bool stopped = false;
    int response = 0;
  };

  static int Prepare(GSource* source, int* timeout_ms);
  static int Check(GSource* source);
  static int Dispatch(GSource* source, int (*callback)(void*), void* data);

  // Runs `nested` until it is stopped.
  void RunNested(Nested* nested);

  GMainContext* const context_;
  GSource* source_;
  Nested* run_ = nullptr;
  // Quit was asked before Run: the next Run returns at once.
  bool quit_before_run_ = false;
  std::vector<Nested*> modal_runs_;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_GLIB_MAIN_LOOP_H_

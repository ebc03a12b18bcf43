/*
 * Feeds the base class's schedule to GLib through one custom source. On each turn GLib calls
 * Prepare to learn how long it may sleep, Check after the sleep, and Dispatch when work is due;
 * all three ask InModalRun which work counts. Run and RunModal each keep a Nested record on their
 * own stack, which Quit and StopModal reach through run_ and modal_runs_.
 */
#include "platform/linux/glib_main_loop.h"

#include <glib.h>

#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"

namespace platform {

struct GlibMainLoop::Source {
  // Must stay first: GLib allocates the whole struct but hands out a GSource pointer, which is
  // cast back to Source.
  GSource base;
  GlibMainLoop* loop;
};

GlibMainLoop::GlibMainLoop(const syncer::Clock* monotonic)
    : MainLoop(monotonic), context_(g_main_context_default()) {
  // Static because GLib keeps the pointer to this table for as long as the source lives.
  static GSourceFuncs funcs = {&Prepare, &Check, &Dispatch,
                               nullptr,  nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->loop = this;
  g_source_set_name(source_, "drux main loop");
  // A block may run a modal loop, which must go on serving this source.
  g_source_set_can_recurse(source_, TRUE);
  g_source_attach(source_, context_);
}

GlibMainLoop::~GlibMainLoop() {
  // Destroying detaches the source, so GLib no longer calls into this loop; the unref then gives
  // up the reference held since g_source_new.
  g_source_destroy(source_);
  g_source_unref(source_);
}

int GlibMainLoop::Prepare(GSource* source, int* timeout_ms) {
  GlibMainLoop* self = reinterpret_cast<Source*>(source)->loop;
  const std::optional<int64_t> next =
      self->schedule().NextDue(self->InModalRun());
  if (!next) {
    *timeout_ms = -1;
    return FALSE;
  }
  const int64_t wait = *next - self->clock()->NowMicros();
  if (wait <= 0) {
    *timeout_ms = 0;
    return TRUE;
  }
  // Rounded up: 1500 microseconds become 2 ms. Rounding down would turn a wait of 500 into 0 and
  // keep the loop spinning until the task is due.
  const int64_t millis = (wait + 999) / 1000;
  *timeout_ms = millis > G_MAXINT ? G_MAXINT : static_cast<int>(millis);
  return FALSE;
}

int GlibMainLoop::Check(GSource* source) {
  GlibMainLoop* self = reinterpret_cast<Source*>(source)->loop;
  // Asked again because time has passed since Prepare and the schedule may have changed during the
  // sleep.
  const std::optional<int64_t> next =
      self->schedule().NextDue(self->InModalRun());
  return next && *next <= self->clock()->NowMicros();
}

int GlibMainLoop::Dispatch(GSource* source, int (*)(void*), void*) {
  GlibMainLoop* self = reinterpret_cast<Source*>(source)->loop;
  self->RunDueTasks(self->InModalRun());
  // Any other answer would make GLib remove the source after its first dispatch.
  return G_SOURCE_CONTINUE;
}

// Ends a sleep under way, so that Prepare works out the wait anew.
void GlibMainLoop::WakeUp() { g_main_context_wakeup(context_); }

void GlibMainLoop::RunNested(Nested* nested) {
  nested->loop = g_main_loop_new(context_, FALSE);
  // A stop that came before the loop existed has only set the flag; running now would wait for a
  // quit that has already been asked for.
  if (!nested->stopped) g_main_loop_run(nested->loop);
  g_main_loop_unref(nested->loop);
  // Cleared so that a later Quit or StopModal doesn't touch the released loop.
  nested->loop = nullptr;
}

void GlibMainLoop::Run() {
  if (quit_before_run_) {
    quit_before_run_ = false;
    return;
  }
  Nested run;
  // Run may be called from within Run; Quit then ends the innermost one, and the outer one is put
  // back afterwards.
  Nested* outer = run_;
  run_ = &run;
  RunNested(&run);
  run_ = outer;
}

void GlibMainLoop::Quit() {
  if (run_ == nullptr) {
    quit_before_run_ = true;
    return;
  }
  run_->stopped = true;
  if (run_->loop != nullptr) g_main_loop_quit(run_->loop);
}

int GlibMainLoop::RunModal() {
  Nested modal;
  // Pushed before the wake-up, since InModalRun goes by this list.
  modal_runs_.push_back(&modal);
  WakeUp();  // the source's readiness depends on the mode
  RunNested(&modal);
  modal_runs_.pop_back();
  // Work held back during the modal run may be due already, and the source must be asked again to
  // offer it.
  WakeUp();
  return modal.response;
}

void GlibMainLoop::StopModal(int response) {
  CHECK(!modal_runs_.empty());
  // Modal runs end from the innermost outwards.
  Nested* modal = modal_runs_.back();
  modal->stopped = true;
  modal->response = response;
  if (modal->loop != nullptr) g_main_loop_quit(modal->loop);
}

bool GlibMainLoop::RunUntil(const std::function<bool()>& done,
                            double timeout_seconds) {
  const int64_t deadline =
      clock()->NowMicros() + static_cast<int64_t>(timeout_seconds * 1e6);
  // The tick only wakes the loop so that `done` is looked at again.
  GSource* tick = g_timeout_source_new(10);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr,
      nullptr);
  g_source_attach(tick, context_);
  // `done` is asked before the first turn, so if it already holds, or the timeout is 0, the loop
  // doesn't turn at all.
  while (!done() && clock()->NowMicros() < deadline) {
    g_main_context_iteration(context_, TRUE);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return done();
}

}  // namespace platform

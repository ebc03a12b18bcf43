// The platform's answers of modal runs, alerts and panels.

#ifndef PLATFORM_MODAL_H_
#define PLATFORM_MODAL_H_

namespace platform {

inline constexpr int kModalResponseCancel = 0;
inline constexpr int kModalResponseOK = 1;
inline constexpr int kModalResponseStop = -1000;
inline constexpr int kModalResponseAbort = -1001;
inline constexpr int kModalResponseContinue = -1002;

// Alert buttons answer with their position: 1000 for the first.
inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;
inline constexpr int kAlertThirdButtonReturn = 1002;

// Something the back end has put on screen (an alert, a panel, a chooser).
// Destroying it takes it down; its answer, if not given yet, never comes.
class Presentation {
 public:
  virtual ~Presentation() = default;
};

}  // namespace platform

#endif  // PLATFORM_MODAL_H_

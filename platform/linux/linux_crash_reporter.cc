/*
 * Collects crash details in fixed global buffers while the program runs and dumps them to a file
 * from a signal handler. The setters and AddLogLine copy text into g_state; WriteReportFile reads
 * it back with plain system calls, taking no lock and no heap memory. Start must come first, since
 * it fills in the report path and installs the handlers. The state belongs to the process, not to
 * the object, so g_reporter admits one started reporter at a time.
 */
#include "platform/linux/linux_crash_reporter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/private_file.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kPathBytes = 4096;
constexpr size_t kKeyBytes = 64;
constexpr size_t kValueBytes = 256;

// Everything the signal handler reads, prepared before any crash.
struct CrashState {
  char report_path[kPathBytes];
  char user_id[kValueBytes];
  struct Value {
    char key[kKeyBytes];
    char value[kValueBytes];
  } values[LinuxCrashReporter::kMaxValues];
  std::atomic<int> value_count{0};
  char lines[LinuxCrashReporter::kMaxLines][LinuxCrashReporter::kLineBytes];
  // Counts all lines since construction and does not wrap at kMaxLines; the slot is this number
  // modulo kMaxLines.
  std::atomic<uint64_t> next_line{0};
};

CrashState g_state;
std::atomic<LinuxCrashReporter*> g_reporter{nullptr};

// Copies at most capacity - 1 bytes and always ends them with a zero: 100 bytes into a 64-byte key
// leave 63. The capacity must be at least 1, and the cut can fall inside a UTF-8 character.
void CopyCut(char* out, size_t capacity, const std::string& text) {
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Async-signal-safe output helpers.
void Put(int fd, const char* text) {
  size_t size = std::strlen(text);
  while (size > 0) {
    const ssize_t n = write(fd, text, size);
    // write may be interrupted or take only part of the text, so the loop goes on from where it
    // stopped. Any other error ends it silently.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

void PutNumber(int fd, uint64_t value) {
  // The largest uint64_t has 20 digits, so 24 bytes hold it and the final zero. Digits are filled
  // in from the end, and the do loop makes 0 print as "0".
  char digits[24];
  int i = sizeof(digits) - 1;
  digits[i] = '\0';
  do {
    digits[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && i > 0);
  Put(fd, digits + i);
}

void WriteReportTo(int fd, int signal_number) {
  Put(fd, "signal ");
  PutNumber(fd, static_cast<uint64_t>(signal_number));
  Put(fd, "\nuser_id ");
  Put(fd, g_state.user_id);
  Put(fd, "\n");
  const int values = g_state.value_count.load();
  for (int i = 0; i < values && i < LinuxCrashReporter::kMaxValues; ++i) {
    Put(fd, "value ");
    Put(fd, g_state.values[i].key);
    Put(fd, " ");
    Put(fd, g_state.values[i].value);
    Put(fd, "\n");
  }
  Put(fd, "log\n");
  const uint64_t next = g_state.next_line.load();
  // The oldest line still held. After 206 lines it is 6, and the loop reads slots 6 to 199 and
  // then 0 to 5.
  const uint64_t first = next > LinuxCrashReporter::kMaxLines
                             ? next - LinuxCrashReporter::kMaxLines
                             : 0;
  for (uint64_t i = first; i < next; ++i) {
    Put(fd, g_state.lines[i % LinuxCrashReporter::kMaxLines]);
    Put(fd, "\n");
  }
}

void WriteReportFile(int signal_number) {
  // O_TRUNC replaces the report of an earlier crash.
  const int fd = open(g_state.report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteReportTo(fd, signal_number);
  close(fd);
}

// The signal is blocked while its handler runs, so the raised one stays pending and strikes on
// return.
void HandleFatalSignal(int signal_number, siginfo_t*, void*) {
  WriteReportFile(signal_number);
  // The handler was reset on entry: the signal now ends the process as it
  // would have.
  raise(signal_number);
}

}  // namespace

// Resets the shared state, so making a second reporter also clears what the first one collected.
// Old line texts stay in memory but are out of reach once the counter is 0.
LinuxCrashReporter::LinuxCrashReporter(std::string folder) : folder_(std::move(folder)) {
  g_state.user_id[0] = '\0';
  g_state.value_count.store(0);
  g_state.next_line.store(0);
}

LinuxCrashReporter::~LinuxCrashReporter() {
  LinuxCrashReporter* self = this;
  // Gives up the claim only if this object holds it. The marker is left alone: without Stop, the
  // next run sees a crash.
  g_reporter.compare_exchange_strong(self, nullptr);
}

bool LinuxCrashReporter::Start(bool install_handlers) {
  CHECK(!started_);
  LinuxCrashReporter* none = nullptr;
  // Claimed before the steps that can fail and released only by the destructor, so Start can be
  // called once per object, even after Stop or a failed Start.
  CHECK(g_reporter.compare_exchange_strong(none, this));
  if (!MakePrivateFolder(folder_)) return false;
  const std::string report = report_path();
  // The final zero needs a byte, so 4095 is the longest path.
  if (report.size() >= kPathBytes) {
    LOG(ERROR) << "Crash report path too long: " << report;
    return false;
  }
  CopyCut(g_state.report_path, kPathBytes, report);
  struct stat info;
  // Has to run before the open below, which creates the very file it looks for.
  previous_crashed_ = stat(marker_path().c_str(), &info) == 0;
  const int fd = open(marker_path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    LOG(ERROR) << "Crash marker " << marker_path() << ": " << std::strerror(errno);
    return false;
  }
  close(fd);
  started_ = true;
  if (!install_handlers) return true;
  // Lets the handler run after a stack overflow, when the normal stack has no room. It is static
  // because it must outlive this call, and sigaltstack applies to the calling thread only.
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof(alternate_stack);
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = HandleFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kSignals) sigaction(signal_number, &action, nullptr);
  return true;
}

void LinuxCrashReporter::Stop() {
  if (!started_) return;
  unlink(marker_path().c_str());
  started_ = false;
}

void LinuxCrashReporter::SetUserId(const std::string& user_id) {
  CopyCut(g_state.user_id, kValueBytes, user_id);
}

void LinuxCrashReporter::SetCustomValue(const std::string& key, const std::string& value) {
  const int count = g_state.value_count.load();
  for (int i = 0; i < count; ++i) {
    // Stored keys are cut to 63 bytes, so only that many are compared; keys that agree that far
    // share a slot.
    if (std::strncmp(g_state.values[i].key, key.c_str(), kKeyBytes - 1) == 0) {
      CopyCut(g_state.values[i].value, kValueBytes, value);
      return;
    }
  }
  // With all slots taken a new key is dropped, while known keys can still be updated above.
  if (count == kMaxValues) return;
  CopyCut(g_state.values[count].key, kKeyBytes, key);
  CopyCut(g_state.values[count].value, kValueBytes, value);
  // Raised last, so a crash in between does not report a half-filled slot.
  g_state.value_count.store(count + 1);
}

void LinuxCrashReporter::AddLogLine(const std::string& line) {
  const uint64_t index = g_state.next_line.fetch_add(1);
  CopyCut(g_state.lines[index % kMaxLines], kLineBytes, line);
}

// abort raises SIGABRT, one of kSignals, so installed handlers write a report first.
void LinuxCrashReporter::Crash() { std::abort(); }

void LinuxCrashReporter::WriteReport(int signal_number) { WriteReportFile(signal_number); }

}  // namespace platform

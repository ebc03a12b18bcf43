// For the tests on a virtual display: a loopback HTTP server (127.0.0.1, a
// port of its own) on the main GLib context that serves the pages it is
// given, by path, as text/html; any other path answers 404.
//
// Thread contract: main thread only; it answers while the main context
// turns.

#ifndef PLATFORM_GTK_WEBKIT_TESTING_LOOPBACK_PAGES_H_
#define PLATFORM_GTK_WEBKIT_TESTING_LOOPBACK_PAGES_H_

#include <map>
#include <string>
#include <vector>

typedef struct _SoupServer SoupServer;

namespace platform::testing {

class LoopbackPages {
 public:
  LoopbackPages();
  ~LoopbackPages();
  LoopbackPages(const LoopbackPages&) = delete;
  LoopbackPages& operator=(const LoopbackPages&) = delete;

  // Listens; false when it cannot.
  bool Start();
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const;

  // Path (without the query) -> HTML.
  std::map<std::string, std::string> pages;
  // The paths asked for, in order.
  std::vector<std::string> served;

 private:
  SoupServer* const server_;
  int port_ = 0;
};

}  // namespace platform::testing

#endif  // PLATFORM_GTK_WEBKIT_TESTING_LOOPBACK_PAGES_H_

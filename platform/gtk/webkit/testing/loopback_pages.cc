/*
 * Answers HTTP requests from the in-memory map: one handler, given the object itself as its data,
 * records the path and looks it up. The lookup happens on each request, so pages may be added
 * after Start. Url needs Start to have stored the port first.
 */
#include "platform/gtk/webkit/testing/loopback_pages.h"

#include <libsoup/soup.h>

namespace platform::testing {

namespace {

void Serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
           gpointer data) {
  auto* self = static_cast<LoopbackPages*>(data);
  self->served.push_back(path);
  const auto it = self->pages.find(path);
  if (it == self->pages.end()) {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  // libsoup copies the body, so the map entry may change afterwards.
  soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, it->second.data(),
                                   it->second.size());
}

}  // namespace

LoopbackPages::LoopbackPages() : server_(soup_server_new(nullptr, nullptr)) {
  // The null path makes this the handler for every path, unknown ones included.
  soup_server_add_handler(server_, nullptr, &Serve, this, nullptr);
}

LoopbackPages::~LoopbackPages() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

bool LoopbackPages::Start() {
  // Port 0 has the system pick a free port, read back below.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return false;
  GSList* uris = soup_server_get_uris(server_);
  if (uris == nullptr) return false;
  port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return true;
}

std::string LoopbackPages::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace platform::testing

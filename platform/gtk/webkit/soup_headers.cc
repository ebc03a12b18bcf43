/*
 * Copies header fields one pair at a time between libsoup's list and HttpHeaders, in either
 * direction.
 */
#include "platform/gtk/webkit/soup_headers.h"

#include <libsoup/soup.h>

namespace platform {

HttpHeaders HeadersOf(SoupMessageHeaders* headers) {
  HttpHeaders out;
  if (headers == nullptr) return out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) out.emplace_back(name, value);
  return out;
}

SoupMessageHeaders* NewSoupHeaders(const HttpHeaders& headers) {
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // Append, not replace: two Set-Cookie fields must both survive, where a replace would keep
    // just the last.
    soup_message_headers_append(out, name.c_str(), value.c_str());
  }
  return out;
}

}  // namespace platform

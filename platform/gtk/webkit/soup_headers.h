// Header fields between libsoup's SoupMessageHeaders and ours. Also built
// into the web-process extension.
//
// Thread contract: stateless.

#ifndef PLATFORM_GTK_WEBKIT_SOUP_HEADERS_H_
#define PLATFORM_GTK_WEBKIT_SOUP_HEADERS_H_

#include "platform/web_request.h"

typedef struct _SoupMessageHeaders SoupMessageHeaders;

namespace platform {

// The fields of `headers` in order; none for null.
HttpHeaders HeadersOf(SoupMessageHeaders* headers);
// New response headers holding `headers`; the caller owns them.
SoupMessageHeaders* NewSoupHeaders(const HttpHeaders& headers);

}  // namespace platform

#endif  // PLATFORM_GTK_WEBKIT_SOUP_HEADERS_H_

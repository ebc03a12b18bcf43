// The form of a URL that may be logged. Log lines reach the crash reporter,
// and URLs carry link secrets ("s") and other values in their queries, so a
// logged URL keeps its scheme, host, port and path, and of its query only the
// names, each value replaced by "…". User information and the fragment go.
//
// Thread contract: stateless; safe from any thread.

#ifndef COCOA_CORE_REDACTED_URL_H_
#define COCOA_CORE_REDACTED_URL_H_

#include <string>
#include <string_view>

// "<unparsable URL>" when `url` is not an absolute URL.
std::string RedactedUrl(std::string_view url);

#endif  // COCOA_CORE_REDACTED_URL_H_

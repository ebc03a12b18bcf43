// Reads a link into the program (an app link of the scheme "drux", or a web
// link of the current host) and says what it opens, as a ParsedDruxUrl.
//
// Most forms are decided from the link's text and complete at once, on the
// calling thread. E-mail click-tracking links record a metric on the
// account's engine and unwrap the app link they carry. Chat and folder
// vanity links and invite links ask the engine's handlers: those run on the
// account's operation queue (an invite asks the servers, and the engine's
// transport refuses the main thread) and complete later on the main loop,
// with kOpenElsewhere when the engine does not resolve the link, so their
// caller always hears back once. A block the queue drops (the account is
// going away) completes nothing.
//
// Some app links complete nothing: "drux://open" (its caller brings the
// program forward itself), an app link of no known form, a thread and
// message link whose first id is not a thread, and a click-tracking link
// without an app link to open.
//
// Links come from other programs. An id taken from one must be 11 or 12
// characters of A-Z, a-z and 0-9 (a fragment id 11 or 25); any other is
// refused with a WARN line that gives its length. The id an engine lookup
// answers (a chat slug's thread, a folder slug's or an invite's folder)
// must be a server id of that type, or the link completes with
// kOpenElsewhere and a WARN line of the same kind. No log line carries a
// link's text, which may hold secret paths and invite codes.
//
// Thread contract: class operations, called on the main thread. `application`
// and `queue` are one account's; the account's owner keeps the engine until
// its queue has stopped.

#ifndef DESKTOP_MAC_DESKTOP_CORE_DRUX_URL_H_
#define DESKTOP_MAC_DESKTOP_CORE_DRUX_URL_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/mac/Desktop/Core/parsed_drux_url.h"

namespace platform {
class OperationQueue;
class Url;
}  // namespace platform

namespace syncer {
class Application;
}  // namespace syncer

class DruxUrl {
 public:
  using Completion = std::function<void(const ParsedDruxUrl& parsed)>;

  static constexpr char kScheme[] = "drux";

  DruxUrl() = delete;

  // Any link, against the web base URL of the current host. `application`
  // may be null (no account): the forms that need it then record nothing
  // and open elsewhere.
  static void ParseUrl(const platform::Url& url, std::string_view web_base_url,
                       syncer::Application* application,
                       platform::OperationQueue* queue, Completion completion);

  // An app link: its host and path together name an id, a thread and one of
  // its messages, the link code or a deep-link location.
  static void ParseDruxUrlScheme(const platform::Url& url,
                                 const Completion& completion);

  // "/email/click/" and a tracking id, with the app link to open in the
  // query item "deep_link".
  static void ParseClickTrackingUrl(const platform::Url& url,
                                    syncer::Application* application,
                                    const Completion& completion);

  // "/chat/" or "/folder/" and a slug, looked up in the account's search
  // index.
  static void ParseVanityUrlSlug(const platform::Url& url,
                                 syncer::Application* application,
                                 platform::OperationQueue* queue,
                                 Completion completion);

  // "/i/", an invite code and a slug, resolved by the servers.
  static void ParseInviteUrl(const platform::Url& url,
                             syncer::Application* application,
                             platform::OperationQueue* queue,
                             Completion completion);

  // The prefixes of deep-link locations, in the order they are tried: the
  // main edition's domain and "/link/", the domain and "link/", and "link/".
  static const std::vector<std::string>& DeepLinkingPrefixes();
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_DRUX_URL_H_

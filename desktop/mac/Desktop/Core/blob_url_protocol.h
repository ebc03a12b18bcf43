// Serves, from the account's file cache instead of the network, the web
// views' requests for attachment blobs of threads (on a web host of the
// server host: "/<any>/blob/<thread id>/<hash>", query "s" the secret path,
// "name" the file name) and for content-delivery files by hash (on the
// file cache's base URL: "/<hash>", query "extension"). The "drux-blobs"
// claim of WebRequestClaims decides which requests come here.
//
// Answers are status 200 with the ten-year cache headers, "Content-
// Disposition" naming the file (quote and backslash escaped, control
// characters dropped, so a name from a URL cannot break the header) and,
// for a named file, "Content-Type" "image/svg+xml" or
// "application/vnd.drux.blob"; a blob asked for with an empty "name" is a
// bare "attachment" with no type. Only the page's own origin may read an
// answer (no wildcard), and a request made from another origin than its
// page's, or naming another account than its window's, is refused; one
// without an origin, which a frame of any origin can make, is served only
// as a page's image or media, as its "Sec-Fetch-Dest" names (or where the
// engine names no destination, as for its media players' loads). A
// request whose account has no engine owner fails with an error, as does a
// failed fetch.
//
// Thread contract: main thread. The cache is asked on the main thread and
// tells it there; the cached file is read on the global queue; the task is
// answered on the main loop. A stopped task's load is forgotten.

#ifndef DESKTOP_MAC_DESKTOP_CORE_BLOB_URL_PROTOCOL_H_
#define DESKTOP_MAC_DESKTOP_CORE_BLOB_URL_PROTOCOL_H_

#include <map>
#include <memory>
#include <string>

#include "platform/http_claims.h"
#include "platform/scheme_handler.h"
#include "platform/weak_ptr.h"
#include "platform/web_request.h"

class WebRequestAccounts;

class BlobURLProtocol : public platform::SchemeHandler {
 public:
  static constexpr char kDefaultName[] = "image.png";
  static constexpr char kBlobContentType[] = "application/vnd.drux.blob";
  static constexpr char kSvgContentType[] = "image/svg+xml";
  static constexpr char kAcceptedExtensions[][5] = {"svg", "png", "jpeg", "jpg", "gif"};
  // The error of a request whose account has no engine owner.
  static constexpr int kNoAccountError = 2;

  // `accounts` is not owned and outlives the protocol.
  explicit BlobURLProtocol(WebRequestAccounts* accounts);
  ~BlobURLProtocol() override;

  static bool CanInitWithRequest(const platform::WebRequest& request,
                                 const platform::ClaimData& data);
  static bool IsBlobRequest(const platform::WebRequest& request);
  // The header fields of a served file named `name` (may be empty).
  static platform::HttpHeaders AnswerHeaders(const std::string& name);
  // `name` between double quotes, with quote and backslash escaped and
  // control characters dropped.
  static std::string QuotedFileName(const std::string& name);

  void StartTask(const std::shared_ptr<platform::SchemeTask>& task) override;
  void StopTask(const std::shared_ptr<platform::SchemeTask>& task) override;

 private:
  class Load;

  static bool OwnOrMediaRequest(const platform::SchemeTask& task);
  void Finished(const platform::SchemeTask* task);

  WebRequestAccounts* const accounts_;
  // The loads under way, by task; the cache holds them weakly.
  std::map<const platform::SchemeTask*, std::shared_ptr<Load>> loads_;
  platform::WeakPtrFactory<BlobURLProtocol> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_BLOB_URL_PROTOCOL_H_

#include "desktop/mac/Desktop/Core/drux_url.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <utility>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/host.h"
#include "cocoa/Core/url_coding.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "leveldb/slice.h"
#include "platform/incoming.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"

namespace {

constexpr size_t kObjectIdLength = 11;
constexpr size_t kSecretPathLength = 12;
// A fragment names an object id or a spreadsheet cell's id inside a
// document: "s:", the cell's section id, ";" and the cell's own id.
constexpr std::string_view kCellSectionPrefix = "s:";
constexpr size_t kCellSectionIdLength =
    kCellSectionPrefix.size() + 2 * kObjectIdLength + 1;
// A thread id, "/" and a message's 11 characters.
constexpr size_t kThreadMessageLength = 2 * kObjectIdLength + 1;
constexpr size_t kLinkCodeLength = 10;
constexpr size_t kTrackingIdLength = 13;
// A web link's path is at least "/" and an 11-character id.
constexpr size_t kMinObjectPathLength = kObjectIdLength + 1;

constexpr char kOpenHostAndPath[] = "open";
constexpr char kInviteComponent[] = "i";
constexpr char kChatComponent[] = "chat";
constexpr char kFolderComponent[] = "folder";
constexpr std::string_view kClickTrackingPrefix = "/email/click/";
constexpr char kClickTrackingMetric[] = "mobile_app_email_click_track";

using Handlers = syncer::Handlers;
// What one engine lookup makes of a link.
using Resolution = std::function<ParsedDruxUrl(Handlers* handlers)>;

ParsedDruxUrl OpenElsewhere() {
  return ParsedDruxUrl::WithAction(ParsedDruxUrl::kOpenElsewhere);
}

ParsedDruxUrl OpenObject(std::string_view identifier, uint32_t options) {
  return ParsedDruxUrl::WithIdentifier(ParsedDruxUrl::kOpenObject,
                                       std::string(identifier), options);
}

ParsedDruxUrl OpenLocation(std::string_view location) {
  return ParsedDruxUrl::WithLocation(ParsedDruxUrl::kOpenLocation,
                                     std::string(location));
}

bool IsIdCharacter(char c) {
  return ('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z') ||
         ('0' <= c && c <= '9');
}

bool IsIdAlphabet(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsIdCharacter);
}

// A server id made of the id alphabet only.
bool IsObjectIdForm(std::string_view id) {
  return IsIdAlphabet(id) && syncer::ID::IsServerId(leveldb::Slice(id.data(), id.size()));
}

// A spreadsheet cell's id: "s:", a server id, ";", a server id.
bool IsCellSectionIdForm(std::string_view id) {
  return id.size() == kCellSectionIdLength &&
         id.starts_with(kCellSectionPrefix) &&
         id[kCellSectionPrefix.size() + kObjectIdLength] == ';' &&
         IsObjectIdForm(id.substr(kCellSectionPrefix.size(), kObjectIdLength)) &&
         IsObjectIdForm(id.substr(id.size() - kObjectIdLength));
}

bool IsSecretPathForm(std::string_view path) {
  return path.size() == kSecretPathLength && IsIdAlphabet(path);
}

// Whether `text`, taken from a link, has the form its place there names.
// The WARN line tells only its length: a secret path is as good as a
// password.
bool HasForm(std::string_view text, bool (*form)(std::string_view)) {
  if (form(text)) return true;
  LOG(WARN) << "Link id of " << text.size() << " characters refused: not an id";
  return false;
}

// The id a secret path's fragment names inside the document: an object, or
// a spreadsheet cell.
bool IsFragmentIdForm(std::string_view id) {
  return id.size() == kObjectIdLength ? IsObjectIdForm(id)
                                      : IsCellSectionIdForm(id);
}

// An app-scheme link of an id's length: an object id or a secret path.
bool IsAppSchemeIdForm(std::string_view id) {
  return id.size() == kObjectIdLength ? IsObjectIdForm(id)
                                      : IsSecretPathForm(id);
}

// "/" when the path starts with one, then its non-empty segments.
std::vector<std::string_view> PathComponents(std::string_view path) {
  std::vector<std::string_view> components;
  if (path.starts_with('/')) components.push_back("/");
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// The decoded value of the first query item named `name`: empty for an item
// without "=" or whose value does not decode, none without such an item.
std::optional<std::string> QueryItem(const platform::Url& url,
                                     std::string_view name) {
  if (!url.query()) return std::nullopt;
  std::string_view query = *url.query();
  while (!query.empty()) {
    const size_t end = query.find('&');
    const std::string_view item = query.substr(0, end);
    query = end == std::string_view::npos ? "" : query.substr(end + 1);
    const size_t equals = item.find('=');
    if (URLCoding::URLDecode(item.substr(0, equals)) != name) continue;
    if (equals == std::string_view::npos) return "";
    return URLCoding::URLDecode(item.substr(equals + 1)).value_or("");
  }
  return std::nullopt;
}

// Whether `id`, from a server's answer or the index its syncs fill, is a
// server id of `type`, as a link's id must be: a window opens on it. An
// empty one names nothing and goes on as answered; no window opens on it.
// The WARN line gives its length and the kind wanted, never its text.
bool IsAnsweredIdOf(std::string_view id, proto::id::Type type,
                    std::string_view kind) {
  if (id.empty()) return true;
  if (IsObjectIdForm(id) &&
      syncer::ID::Type(leveldb::Slice(id.data(), id.size())) == type) {
    return true;
  }
  LOG(WARN) << "Resolved link's id of " << id.size()
            << " characters refused: not a " << kind << " id";
  return false;
}

// Runs `resolve` on the account's queue, off the main thread, and completes
// with its answer on the main loop of the platform installed now.
void ResolveOnQueue(syncer::Application* application,
                    platform::OperationQueue* queue, Resolution resolve,
                    DruxUrl::Completion completion) {
  platform::MainLoop* main_loop = platform::Platform::Current()->main_loop();
  auto complete = [main_loop, completion = std::move(completion)](
                      const ParsedDruxUrl& parsed) {
    main_loop->Post([completion, parsed] { completion(parsed); });
  };
  if (application == nullptr || queue == nullptr) {
    LOG(WARN) << "No account engine to resolve a link";
    complete(OpenElsewhere());
    return;
  }
  queue->AddOperation(
      [handlers = application->handlers(), resolve = std::move(resolve),
       complete = std::move(complete)] { complete(resolve(handlers)); });
}

// Each lookup gets a change set of its own, dropped after it: whatever an
// invite brings from the servers reaches the windows through the engine's
// delegate.
ParsedDruxUrl ResolveChatSlug(Handlers* handlers, const std::string& slug) {
  proto::handlers::ResolveChatSlug::Request request;
  request.set_url_slug(slug);
  proto::handlers::ResolveChatSlug::Response response;
  syncer::Changes changes(syncer::Changes::Source::CLIENT);
  if (!handlers->ResolveChatSlug(request, &response, &changes) ||
      !IsAnsweredIdOf(response.thread_id(), proto::id::THREAD, "thread")) {
    return OpenElsewhere();
  }
  return ParsedDruxUrl::WithIdentifier(
      ParsedDruxUrl::kOpenChat, response.thread_id(),
      ParsedDruxUrl::kThreadOption, ParsedDruxUrl::kVanityUrlSource);
}

ParsedDruxUrl ResolveFolderSlug(Handlers* handlers, const std::string& slug) {
  proto::handlers::ResolveFolderSlug::Request request;
  request.set_url_slug(slug);
  proto::handlers::ResolveFolderSlug::Response response;
  syncer::Changes changes(syncer::Changes::Source::CLIENT);
  if (!handlers->ResolveFolderSlug(request, &response, &changes) ||
      !IsAnsweredIdOf(response.folder_id(), proto::id::FOLDER, "folder")) {
    return OpenElsewhere();
  }
  return ParsedDruxUrl::WithIdentifier(ParsedDruxUrl::kOpenFolder,
                                       response.folder_id(), 0,
                                       ParsedDruxUrl::kVanityUrlSource);
}

ParsedDruxUrl ResolveInvite(Handlers* handlers, const std::string& code,
                            const std::string& slug) {
  proto::handlers::ResolveInviteLink::Request request;
  request.set_invite_code(code);
  request.set_url_slug(slug);
  proto::handlers::ResolveInviteLink::Response response;
  syncer::Changes changes(syncer::Changes::Source::CLIENT);
  if (!handlers->ResolveInviteLink(request, &response, &changes) ||
      !IsAnsweredIdOf(response.folder_id(), proto::id::FOLDER, "folder")) {
    return OpenElsewhere();
  }
  return OpenObject(response.folder_id(), 0);
}

// A path component as the link means it: percent escapes decoded.
std::optional<std::string> Decoded(std::string_view component) {
  return URLCoding::URLDecode(component);
}

// The object forms of a web link: a secret path, maybe with an id in its
// fragment, or an object id alone.
ParsedDruxUrl ParseObjectPath(const platform::Url& url,
                              std::string_view first) {
  uint32_t options = 0;
  if (!QueryItem(url, "template").value_or("").empty()) {
    options = ParsedDruxUrl::kTemplateOption;
  }
  const std::string fragment = url.fragment().value_or("");
  if (first.size() == kSecretPathLength && HasForm(first, IsSecretPathForm)) {
    if ((fragment.size() == kObjectIdLength ||
         fragment.size() == kCellSectionIdLength) &&
        HasForm(fragment, IsFragmentIdForm)) {
      return ParsedDruxUrl::WithIdentifierInRoot(ParsedDruxUrl::kOpenObject,
                                                 std::string(fragment),
                                                 std::string(first), options);
    }
    return OpenObject(first, options);
  }
  // An object id opens only alone: further segments name something else.
  const std::string_view after_slash = std::string_view(url.path()).substr(1);
  if (first.size() == kObjectIdLength &&
      after_slash.find('/') == std::string_view::npos &&
      HasForm(first, IsObjectIdForm)) {
    return OpenObject(first, options);
  }
  return OpenElsewhere();
}

bool IsLinkCode(std::string_view text) {
  const Deployment& deployment = Deployment::Current();
  return text.size() == kLinkCodeLength &&
         text.starts_with(deployment.link_code_head) &&
         text.ends_with(deployment.link_code_tail);
}

}  // namespace

void DruxUrl::ParseUrl(const platform::Url& url, std::string_view web_base_url,
                       syncer::Application* application,
                       platform::OperationQueue* queue, Completion completion) {
  if (url.scheme() == kScheme) {
    ParseDruxUrlScheme(url, completion);
    return;
  }
  if (!Host::IsUrlFromHost(url, web_base_url)) {
    completion(OpenElsewhere());
    return;
  }
  if (url.path().starts_with(kClickTrackingPrefix)) {
    ParseClickTrackingUrl(url, application, completion);
    return;
  }
  const std::vector<std::string_view> components = PathComponents(url.path());
  if (components.size() < 2) {
    completion(OpenElsewhere());
    return;
  }
  if (components.size() == 4 && components[1] == kInviteComponent) {
    ParseInviteUrl(url, application, queue, std::move(completion));
    return;
  }
  if (components[1] == kChatComponent || components[1] == kFolderComponent) {
    ParseVanityUrlSlug(url, application, queue, std::move(completion));
    return;
  }
  if (url.path().size() < kMinObjectPathLength) {
    completion(OpenElsewhere());
    return;
  }
  completion(ParseObjectPath(url, components[1]));
}

void DruxUrl::ParseDruxUrlScheme(const platform::Url& url,
                                 const Completion& completion) {
  const std::string link = url.host() + url.path();
  if (link == kOpenHostAndPath) return;
  if (IsLinkCode(link)) {
    completion(OpenLocation(link));
    return;
  }
  if (link.size() == kObjectIdLength || link.size() == kSecretPathLength) {
    if (!HasForm(link, IsAppSchemeIdForm)) return;
    completion(OpenObject(link, ParsedDruxUrl::kAppSchemeIdOption));
    return;
  }
  if (link.size() == kThreadMessageLength && link[kObjectIdLength] == '/') {
    const std::string thread_id = link.substr(0, kObjectIdLength);
    if (!HasForm(thread_id, IsObjectIdForm)) return;
    if (syncer::ID::Type(thread_id) != proto::id::THREAD) return;
    completion(OpenObject(thread_id, ParsedDruxUrl::kThreadOption));
    return;
  }
  for (const std::string& prefix : DeepLinkingPrefixes()) {
    if (link.starts_with(prefix)) {
      completion(OpenLocation(std::string_view(link).substr(prefix.size())));
      return;
    }
  }
  LOG(ERROR) << "Invalid URL: " << url.spec().size() << " characters";
}

void DruxUrl::ParseClickTrackingUrl(const platform::Url& url,
                                    syncer::Application* application,
                                    const Completion& completion) {
  const std::string& path = url.path();
  if (!path.starts_with(kClickTrackingPrefix)) return;
  const std::string_view rest =
      std::string_view(path).substr(kClickTrackingPrefix.size());
  const std::string tracking_id = Decoded(rest).value_or(std::string(rest));
  if (tracking_id.size() != kTrackingIdLength) {
    LOG(ERROR) << "Invalid tracking id in an email click tracking URL: "
               << tracking_id.size() << " characters";
  }
  if (application != nullptr) {
    application->metrics()->Record(kClickTrackingMetric,
                                   {{"tracking_id", tracking_id}});
  }
  const std::optional<std::string> deep_link = QueryItem(url, "deep_link");
  if (!deep_link) {
    LOG(ERROR) << "No deep_link parameter in email click tracking URL: "
               << url.spec().size() << " characters";
    return;
  }
  const std::optional<platform::Url> app_link =
      platform::ParseIncomingUrl(*deep_link);
  if (!app_link || app_link->scheme() != kScheme) {
    LOG(ERROR) << "Invalid deep_link parameter in email click tracking URL: "
               << deep_link->size() << " characters";
    return;
  }
  ParseDruxUrlScheme(*app_link, completion);
}

void DruxUrl::ParseVanityUrlSlug(const platform::Url& url,
                                 syncer::Application* application,
                                 platform::OperationQueue* queue,
                                 Completion completion) {
  const std::vector<std::string_view> components = PathComponents(url.path());
  const std::optional<std::string> slug =
      components.size() > 2 ? Decoded(components[2]) : std::nullopt;
  if (!slug) {
    completion(OpenElsewhere());
    return;
  }
  Resolution resolve;
  if (components[1] == kChatComponent) {
    resolve = [slug = *slug](Handlers* h) { return ResolveChatSlug(h, slug); };
  } else if (components[1] == kFolderComponent) {
    resolve = [slug = *slug](Handlers* h) {
      return ResolveFolderSlug(h, slug);
    };
  } else {
    completion(OpenElsewhere());
    return;
  }
  ResolveOnQueue(application, queue, std::move(resolve), std::move(completion));
}

void DruxUrl::ParseInviteUrl(const platform::Url& url,
                             syncer::Application* application,
                             platform::OperationQueue* queue,
                             Completion completion) {
  const std::vector<std::string_view> components = PathComponents(url.path());
  std::optional<std::string> code;
  std::optional<std::string> slug;
  if (components.size() == 4 && components[1] == kInviteComponent) {
    code = Decoded(components[2]);
    slug = Decoded(components[3]);
  }
  if (!code || !slug) {
    completion(OpenElsewhere());
    return;
  }
  ResolveOnQueue(
      application, queue,
      [code = *code, slug = *slug](Handlers* h) {
        return ResolveInvite(h, code, slug);
      },
      std::move(completion));
}

const std::vector<std::string>& DruxUrl::DeepLinkingPrefixes() {
  static const std::vector<std::string>* const kDeepLinkingPrefixes = [] {
    const std::string& domain = Deployment::Current().main_edition.domain;
    return new std::vector<std::string>{domain + "/link/", domain + "link/",
                                        "link/"};
  }();
  return *kDeepLinkingPrefixes;
}

/*
 * Answers live-app resource requests from web views. Admit decides on the calling thread whether a
 * request may be served, and fails the task itself if not. Load gathers what the work needs from
 * the account, runs ElementResourceUrls::LoadRequest on the platform's global queue and posts the
 * result to the main loop, where the task is answered. Load does not check the request again, so
 * Admit has to come first. The engine is reached through a small adapter, which relies on the
 * account's owner being held until the work is done.
 */
#include "desktop/mac/Desktop/Core/element_resource_loader.h"

#include <map>
#include <utility>
#include <vector>

#include "cocoa/Core/element_resource_urls.h"
#include "cocoa/Core/element_url_forms.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/web_request_claims.h"
#include "handlers.pb.h"
#include "platform/http_claims.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"

namespace {

// One account's engine, as the loader reaches it. The engine owner that
// holds the engine outlives the load.
class SyncerElementEngine : public ElementResourceEngine {
 public:
  // Takes the directory as a copy, so the worker thread reads it without going back to the
  // account's owner.
  SyncerElementEngine(syncer::Application* engine, std::string resource_directory)
      : engine_(engine), resource_directory_(std::move(resource_directory)) {}

  bool GetElementFrame(const proto::handlers::GetElementFrame_Request& request,
                       proto::handlers::GetElementFrame_Response* response) override {
    // The frame writes nothing; its change set is dropped.
    syncer::Changes changes(syncer::Changes::Source::CLIENT);
    return engine_->handlers()->GetElementFrame(request, response, &changes);
  }
  bool GetResourceFilePath(const std::string& element_config_id, const std::string& version,
                           const std::string& file_path, std::string* path) override {
    return engine_->GetResourceFilePath(element_config_id, version, file_path, path);
  }
  std::string ResourceDirectory() const override { return resource_directory_; }
  void RecordMetric(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& args) override {
    // The map sorts the arguments by name and keeps the first of two with the same name: ("a",
    // "1") then ("a", "2") records a = 1.
    engine_->metrics()->Record(name, std::map<std::string, std::string>(args.begin(), args.end()));
  }

 private:
  syncer::Application* const engine_;
  const std::string resource_directory_;
};

}  // namespace

// The owner must not be null, as it is read at once.
void ElementResourceLoader::Load(const std::shared_ptr<platform::SchemeTask>& task,
                                 std::shared_ptr<Syncer> syncer, Host host) {
  platform::Platform* platform = platform::Platform::Current();
  ElementResourceUrls::LoadContext context;
  context.api_resource_url_fn = &ApiResourceUrl;
  context.host = std::move(host);
  if (ResourceUrls::UsingLocalResources()) {
    context.extra_domains.push_back(ResourceUrls::LocalResourceOrigin());
  }
  // Built before the lambda below, whose capture moves the owner away.
  auto engine = std::make_shared<SyncerElementEngine>(syncer->application(),
                                                      syncer->ElementResourcesDirectory());
  platform::MainLoop* loop = platform->main_loop();
  // The task and the owner travel with the work and come back with it, so
  // both are let go on the main thread.
  platform->global_queue()->AddOperation(
      [loop, task, engine, context = std::move(context), syncer = std::move(syncer)]() mutable {
        ElementResourceUrls::LoadContext with_engine = std::move(context);
        // A raw pointer: the adapter stays alive through LoadRequest because the lambda holds it.
        with_engine.engine = engine.get();
        ElementResourceUrls::Result result =
            ElementResourceUrls::LoadRequest(task->request(), with_engine);
        // Admitted: the asking origin may read it.
        if (!result.error) {
          WebRequestClaims::AllowRequestOrigin(task->request(), &result.response.headers);
        }
        // The block never names the owner, yet has to carry it: otherwise its reference would be
        // dropped on the worker thread. A failed result takes this path too, so the task hears of
        // errors as well.
        loop->Post([task = std::move(task), result = std::move(result),
                    syncer = std::move(syncer)]() {
          // A stopped task drops the answer.
          ElementResourceUrls::AnswerTask(task.get(), result);
        });
      });
}

// Shares domain and code 0 with the error Admit gives; only the last field tells them apart.
platform::WebError ElementResourceLoader::NoUserIdError() {
  return platform::WebError{ElementResourceUrls::ErrorDomain(), 0, kNoUserIdError};
}

// On false the task has already been failed, so the caller must not load or answer it.
bool ElementResourceLoader::Admit(platform::SchemeTask* task, const Host& host) {
  const char* refusal = nullptr;
  // Tested first, so a live app's page is refused as a window's page even when its own origin asks
  // for it.
  if (ForTopLevelPage(task->request())) {
    refusal = "Refused a live-app page as a window's page: live apps load only in frames";
  } else if (!FromPageOrLiveApp(task->request(), host)) {
    refusal = "Refused a live-app request made from another origin than its page's";
  } else {
    return true;
  }
  LOG(ERROR) << refusal;
  task->DidFail(platform::WebError{ElementResourceUrls::ErrorDomain(), 0, kRefusedError});
  return false;
}

bool ElementResourceLoader::FromPageOrLiveApp(const platform::WebRequest& request,
                                              const Host& host) {
  if (WebRequestClaims::FromOwnPage(request)) return true;
  // A missing Origin header is read as empty text, and an origin that does not parse counts as a
  // foreign one.
  const std::optional<platform::Url> origin = platform::Url::Parse(
      platform::FindHeader(request.headers, WebRequestClaims::kOriginHeader).value_or(""));
  return origin && ElementUrlForms::IsElementsHost(*origin, host.elements_base_host());
}

bool ElementResourceLoader::ForTopLevelPage(const platform::WebRequest& request) {
  // Browsers send "document" for a top-level navigation and "iframe" for a frame, so a live app in
  // a frame passes this line.
  if (platform::FindHeader(request.headers, "Sec-Fetch-Dest") == "document") return true;
  // Without a main document there is nothing to compare with, and the request counts as no
  // top-level page.
  if (request.main_document_url.empty()) return false;
  // A page that is its own main document is a window's page. The second comparison covers a main
  // document URL given in the form InterceptUrl produces.
  return request.main_document_url == request.url ||
         platform::InterceptUrl(request.url) == request.main_document_url;
}

// Handed to the load context as its lookup from resource name to URL; a name it does not know
// gives no URL.
std::optional<std::string> ElementResourceLoader::ApiResourceUrl(const std::string& name) {
  if (name == "js") return ResourceUrls::ElementsJsUrl();
  if (name == "ancillary_js") return ResourceUrls::ElementsAncillaryJsUrl();
  if (name == "css") return ResourceUrls::ElementsCssUrl();
  if (name == "css-2x") return ResourceUrls::ElementsCssRetinaUrl();
  // Matches by prefix and passes the whole name on, since many font files share this one branch.
  if (name.starts_with("fonts")) return ResourceUrls::ElementsFontUrl(name);
  return std::nullopt;
}

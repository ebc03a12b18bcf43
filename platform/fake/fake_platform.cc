/*
 * Builds a whole platform from fakes that share one clock, one temporary folder tree and one set
 * of queues. The constructor installs it as the current platform and hooks the queues into the
 * main loop as idle work, so that running the loop until idle also drains them.
 */
#include "platform/fake/fake_platform.h"

#include <filesystem>
#include <fstream>

#include "syncer/core/base/log.h"

namespace platform {
namespace {

// Creates missing parents too, and accepts a folder that exists. The constructor calls it in the
// initializer list, so the resource folder is there before the bundle is built.
std::string MakeFolder(const std::string& path) {
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace

FakePlatform::FakePlatform(std::vector<std::string> preferred_locales)
    : main_loop_(&clock_),
      global_queue_(std::make_unique<FakeOperationQueue>(
          "global", QueueKind::kConcurrent, &queues_)),
      defaults_(std::make_unique<Defaults>(defaults_storage_.NewStorage())),
      bundle_(MainBundleInfo(), MakeFolder(temp_.path() + "/Resources"),
              std::move(preferred_locales)),
      previous_(Platform::Install(this)) {
  // The folder names come from the bundle's info, so this has to wait until bundle_ is built.
  const BundleInfo& info = bundle_.info();
  folders_.application_support =
      MakeFolder(temp_.path() + "/Application Support/" + info.name);
  folders_.caches = MakeFolder(temp_.path() + "/Caches/" + info.identifier);
  folders_.downloads = MakeFolder(temp_.path() + "/Downloads");
  folders_.runtime = MakeFolder(temp_.path() + "/run/" + info.identifier);
  folders_.config = MakeFolder(temp_.path() + "/Config/" + info.identifier);
  main_loop_.set_idle_work([this] { return queues_.RunPending(); });
}

// Each platform restores the one it replaced, so nested ones must be destroyed in reverse order.
FakePlatform::~FakePlatform() { Platform::Install(previous_); }

std::unique_ptr<OperationQueue> FakePlatform::NewOperationQueue(
    std::string name, QueueKind kind) {
  auto queue =
      std::make_unique<FakeOperationQueue>(std::move(name), kind, &queues_);
  queue->set_mode(queue_mode_);
  return queue;
}

std::unique_ptr<WebSocket> FakePlatform::NewWebSocket(
    WebSocketRequest request) {
  return std::make_unique<FakeWebSocket>(std::move(request), &web_sockets_);
}

void FakePlatform::ReloadDefaults() {
  // This destroys the old Defaults, so pointers taken from defaults() earlier must not be used
  // afterwards.
  defaults_ = std::make_unique<Defaults>(defaults_storage_.NewStorage());
}

void FakePlatform::AddResource(std::string_view relative_path,
                               std::string_view contents) {
  const std::filesystem::path path =
      std::filesystem::path(bundle_.resource_path()) / relative_path;
  std::filesystem::create_directories(path.parent_path());
  // Adding the same path again replaces the earlier contents.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  CHECK(out.good());
}

}  // namespace platform

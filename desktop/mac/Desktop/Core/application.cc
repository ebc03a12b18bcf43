#include "desktop/mac/Desktop/Core/application.h"

#include <utility>

#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "platform/folders.h"
#include "platform/platform.h"

namespace {

Application* running = nullptr;

}  // namespace

Application::Application(Host host) : host_(std::move(host)) {}

Application* Application::instance() { return running; }

void Application::set_instance(Application* application) {
  running = application;
}

Host Application::HostInstance() {
  if (running != nullptr) return running->host();
  SecretSettingsStore secrets;
  return Host::LoadFromDisk(&secrets);
}

std::string Application::Directory() {
  return platform::Platform::Current()->folders().application_support;
}

std::string Application::PresenceSessionId(std::string_view presence_session_id,
                                           int64_t window_index) {
  return std::string(presence_session_id) + "/" + std::to_string(window_index);
}

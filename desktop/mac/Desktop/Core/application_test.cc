#include "desktop/mac/Desktop/Core/application.h"

#include <string>

#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "syncer.pb.h"

namespace {

TEST(ApplicationTest, PresenceSessionIdOfAWindow) {
  struct Case {
    const char* id;
    int64_t window;
    const char* expected;
  } cases[] = {
      {"abc", 3, "abc/3"},
      {"4f9e7f32-2a4b", 12, "4f9e7f32-2a4b/12"},
      {"", 0, "/0"},
      {"x", 9223372036854775807LL, "x/9223372036854775807"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Application::PresenceSessionId(c.id, c.window), c.expected);
  }
}

TEST(ApplicationTest, HostInstanceWithAndWithoutAContainer) {
  platform::FakePlatform platform;
  SecretSettingsStore secrets;
  const std::string production = Host().host().SerializeAsString();
  ASSERT_EQ(Application::instance(), nullptr);
  EXPECT_EQ(Application::HostInstance().host().SerializeAsString(), production);

  // Without a container the store is read on every call.
  const Host cluster = Host::WithBaseUrl("https://corp.example");
  ASSERT_TRUE(cluster.SaveToDisk(&secrets));
  EXPECT_EQ(Application::HostInstance().api_base_url(),
            "https://api.corp.example");
  ASSERT_TRUE(Host::ClearDiskCache(&secrets));
  EXPECT_EQ(Application::HostInstance().host().SerializeAsString(), production);

  // With one, its host, whatever is stored.
  ASSERT_TRUE(cluster.SaveToDisk(&secrets));
  Application running(Host::WithBaseUrl("https://other.example"));
  Application::set_instance(&running);
  EXPECT_EQ(Application::instance(), &running);
  EXPECT_EQ(Application::HostInstance().api_base_url(),
            "https://api.other.example");
  Application::set_instance(nullptr);
}

TEST(ApplicationTest, DirectoryIsTheApplicationSupportFolder) {
  platform::FakePlatform platform;
  EXPECT_EQ(Application::Directory(), platform.folders().application_support);
  const std::string suffix = "/" + platform.bundle().info().name;
  EXPECT_EQ(Application::Directory().substr(Application::Directory().size() -
                                            suffix.size()),
            suffix);
}

}  // namespace

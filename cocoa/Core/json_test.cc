/*
 * Checks both directions of the JSON wrapper: which texts parse, which values can be written, and
 * what the error text says and leaves out.
 */
#include "cocoa/Core/json.h"

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

TEST(JSONTest, ValueAcceptsFragmentsAndRefusesBadData) {
  std::string error;
  EXPECT_EQ(JSON::Value("{\"a\":[1,2]}", &error),
            nlohmann::json({{"a", {1, 2}}}));
  EXPECT_EQ(JSON::Value("\"bare\"", &error), nlohmann::json("bare"));
  EXPECT_EQ(JSON::Value("42", &error), nlohmann::json(42));
  // Empty text, an unclosed object, a bare word and a string with an invalid UTF-8 byte.
  for (const char* bad : {"", "{", "secret-text", "\"\xff\""}) {
    error.clear();
    EXPECT_FALSE(JSON::Value(bad, &error).has_value()) << bad;
    EXPECT_NE(error.find("Could not parse JSON value at byte"),
              std::string::npos);
    EXPECT_EQ(error.find("secret"), std::string::npos);
  }
}

TEST(JSONTest, RepresentationOfListsAndDictionariesOnly) {
  std::string error;
  // Keys come out sorted, which keeps this text stable.
  EXPECT_EQ(JSON::Representation({{"k", "v"}, {"n", 1}}, &error),
            "{\"k\":\"v\",\"n\":1}");
  EXPECT_EQ(JSON::Representation(nlohmann::json::array(), &error), "[]");
  EXPECT_FALSE(JSON::Representation("fragment", &error).has_value());
  // Overwrites the error left by the refused fragment above, so the next line checks this failure.
  EXPECT_FALSE(JSON::Representation({{"k", "\xff"}}, &error).has_value());
  EXPECT_EQ(error, "Could not create JSON value: a text is not valid UTF-8");
}

}  // namespace DRUX_UNITY_ID
}  // namespace

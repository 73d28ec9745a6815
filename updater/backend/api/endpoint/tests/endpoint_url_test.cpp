#include "updater/backend/api/endpoint/endpoint_url.h"

#include <gtest/gtest.h>

#include "updater/common/log/capture_log.h"

namespace {

using updater::api::endpoint::resolve;
using updater::log::Level;

updater::url::Url url(const char* text) {
  auto parsed = updater::url::Url::parse(text);
  if (!parsed) throw std::runtime_error(parsed.error().message());
  return *parsed;
}

std::string refusal(const std::string& shown) {
  return "Refusing backend url '" + shown + "': only https is accepted";
}

// The record of the last refusal lives as long as the process: each test
// starts as after an accepted URL, whatever ran before it.
class UpdEndpointUrl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(resolve(url("https://accepted.test/"), "/")); }
};

// The refusal goes to the log, where the backend's credentials must not.
TEST_F(UpdEndpointUrl, ARefusedBaseUrlIsNamedWithoutItsUserInformation) {
  struct Case {
    const char* base;
    const char* shown;
  };
  const Case cases[] = {
      {"http://plain.test/base", "http://plain.test/base"},
      {"http://user:secret@both.test:8080/base?x=1", "http://both.test:8080/base?x=1"},
      {"http://user@name-only.test/", "http://name-only.test/"},
      {"ftp://:secret@password-only.test/a", "ftp://password-only.test/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    updater::log::CaptureLog log;
    EXPECT_EQ(resolve(url(c.base), "/vehicle/manifest"), std::nullopt);
    EXPECT_EQ(log.texts(Level::Error), std::vector<std::string>{refusal(c.shown)});
    for (const auto& text : log.texts(Level::Error)) {
      EXPECT_EQ(text.find("user"), std::string::npos);
      EXPECT_EQ(text.find("secret"), std::string::npos);
    }
  }
}

// A refused URL is named once while it is retried, and again when it comes
// back after a URL that was accepted.
TEST_F(UpdEndpointUrl, ARefusalIsNamedAgainAfterAnAcceptedUrl) {
  updater::log::CaptureLog log;
  const auto refused = url("http://a.test/base");
  const auto accepted = url("https://b.test/base");
  EXPECT_EQ(resolve(refused, "/x"), std::nullopt);
  EXPECT_EQ(resolve(refused, "/x"), std::nullopt);
  EXPECT_EQ(log.count(refusal("http://a.test/base")), 1u);
  EXPECT_EQ(resolve(accepted, "/x"), "https://b.test/x");
  EXPECT_EQ(resolve(refused, "/x"), std::nullopt);
  EXPECT_EQ(resolve(refused, "/x"), std::nullopt);
  EXPECT_EQ(log.count(refusal("http://a.test/base")), 2u);
  EXPECT_EQ(log.texts(Level::Error).size(), 2u);
}

}  // namespace

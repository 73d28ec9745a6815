#include "updater/common/url/url.h"

#include <gtest/gtest.h>

#include "testing/url_shapes.h"
#include "updater/common/url/shown_url.h"

namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: refused
};

TEST(UpdUrl, AcceptedAndRefusedForms) {
  const Case cases[] = {
      {"https://backend.example.com/api", "https://backend.example.com/api"},
      {"  \t https://Backend.Example.com \n", "https://backend.example.com/"},
      {"HTTPS://h:443/a/./b/../c", "https://h/a/c"},
      {"http://h:8080", "http://h:8080/"},
      {"https:\\\\h\\x", "https://h/x"},
      {"https://user:pw@h/", "https://user:pw@h/"},
      {"http://10.0.0.1:3128", "http://10.0.0.1:3128/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[::1]:80/", "http://[::1]/"},
      {"https://h/a b?c d#e f", "https://h/a%20b?c%20d#e%20f"},
      {"proxy.local:3128", "proxy.local:3128"},
      {"mailto:x@y", "mailto:x@y"},
      {"unix:///run/sock", "unix:///run/sock"},
      {"https://", nullptr},
      {"https:///path", "https://path/"},
      {"https://?x", nullptr},
      {"10.0.0.1:3128", nullptr},
      {"/relative", nullptr},
      {"", nullptr},
      {"http://h:65536/", nullptr},
      {"http://h:8a/", nullptr},
      {"http://a b/", nullptr},
      {"http://256.0.0.1/", nullptr},
      {"http://[::g]/", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = updater::url::Url::parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url) << c.input << " gave " << (url ? url->href() : "");
    } else {
      ASSERT_TRUE(url) << c.input << ": " << url.error().message();
      EXPECT_EQ(url->href(), c.href) << c.input;
    }
  }
}

TEST(UpdUrl, Parts) {
  const auto url = updater::url::Url::parse("HTTPS://u@Host.Example:8443/p?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "host.example");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->path(), "/p");
  EXPECT_EQ(url->query(), "q");
  EXPECT_EQ(url->fragment(), "f");
  const auto plain = updater::url::Url::parse("https://h");
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->portOrDefault(), 443);
  EXPECT_EQ(updater::url::Url::parse("proxy.local:3128")->scheme(), "proxy.local");
}

// A URL in the log: the same form whether the URL was parsed or is a text,
// without user name and password, while the URL itself keeps them.
TEST(UpdUrl, ShownWithoutUserNameAndPassword) {
  const struct {
    const char* input;
    const char* shown;
  } cases[] = {
      {"https://user:secret@backend.test:8443/api?a=1#f", "https://backend.test:8443/api?a=1#f"},
      {"https://user@backend.test", "https://backend.test/"},
      {"https://:secret@backend.test/", "https://backend.test/"},
      {"https://backend.test/a@b", "https://b"},
      {"https://us%40er:se%3Acr%2Fet@backend.test/", "https://backend.test/"},
      {"https://user:se@cret@backend.test/", "https://backend.test/"},
      {"HTTPS://user:secret@Backend.Test:443", "https://backend.test/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = updater::url::Url::parse(c.input);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(updater::url::shown(*url), c.shown);
    EXPECT_EQ(updater::url::shown(url->href()), c.shown);
  }
  const auto url = updater::url::Url::parse("https://user:secret@backend.test/");
  EXPECT_EQ(url->href(), "https://user:secret@backend.test/");
  EXPECT_EQ(url->password(), "secret");
}

// A text that does not parse, because a "/", "?" or "#" in its password ends
// the authority early, is shown without anything up to its last "@".
TEST(UpdUrl, ShownTextThatDoesNotParseKeepsNoPassword) {
  const struct {
    const char* input;
    const char* shown;
  } cases[] = {
      {"https://user:pa/ss@backend.test/x", "https://backend.test/x"},
      {"https://user:pa?ss@backend.test/x", "https://backend.test/x"},
      {"https://user:pa#ss@backend.test/x", "https://backend.test/x"},
      {"https://carlink:pw/s3cr3t-7Q@ups.local:8444/api", "https://ups.local:8444/api"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_FALSE(updater::url::Url::parse(c.input));
    EXPECT_EQ(updater::url::shown(std::string_view(c.input)), c.shown);
  }
}

// Both forms, the text and the parsed URL where it parses.
TEST(UpdUrl, ShownWithoutAnyPartOfAPassword) {
  EXPECT_TRUE(edge_testing::no_password_shown([](const std::string& text) {
    const auto url = updater::url::Url::parse(text);
    return updater::url::shown(std::string_view(text)) + "\n" + (url ? updater::url::shown(*url) : "");
  }));
}

TEST(UpdUrl, ShownTextWithoutAnAtAsGiven) {
  for (const std::string& text : edge_testing::urls_without_at()) {
    EXPECT_EQ(updater::url::shown(std::string_view(text)), text);
    const auto url = updater::url::Url::parse(text);
    if (url) {
      EXPECT_EQ(updater::url::shown(*url), url->href()) << text;
    }
  }
}

}  // namespace

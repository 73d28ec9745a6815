#include "common/url/without_credentials.h"

#include <gtest/gtest.h>

#include "testing/url_shapes.h"

namespace {

struct Case {
  const char* url;
  const char* shown;
};

template <std::size_t N>
void expectShown(const Case (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(edge_url::without_credentials(c.url), c.shown) << c.url;
  }
}

// A URL loses everything from the start of its authority up to its last "@".
TEST(EdgeUrl, WithoutCredentials) {
  const Case cases[] = {
      {"https://user:secret@host:8443/api?x=1#f", "https://host:8443/api?x=1#f"},
      {"https://user@host/", "https://host/"},
      {"https://:secret@host", "https://host"},
      {"https://host:8443/api", "https://host:8443/api"},
      {"https://user:secret@[fd00::1]:8443/", "https://[fd00::1]:8443/"},
      // Escaped characters, and an "@" left unescaped in the password: the
      // user information runs up to the last "@".
      {"https://us%40er:se%3Acr%2Fet@host/", "https://host/"},
      {"https://user:se@cret@host/", "https://host/"},
      // A path or query that holds an "@" is lost up to it.
      {"https://user:secret@host?q@r", "https://r"},
      {"https://user@host/a@b", "https://b"},
      // An empty port.
      {"https://host:/x", "https://host:/x"},
      {"https://user@host:/x", "https://host:/x"},
      // Forms a browser still reads as an authority.
      {"  https://user:secret@host", "  https://host"},
      {"https:/user:secret@host/", "https:/host/"},
      {"https:\\\\user:secret@host\\a", "https:\\\\host\\a"},
      {"foo://user:se\\cret@host/", "foo://host/"},
      {"host:8443", "host:8443"},
      {"", ""},
      {"https://", "https://"},
  };
  expectShown(cases);
}

// A "/", "?" or "#" in a password, or a text that does not parse as a URL,
// changes nothing: the cut runs from the start of the authority (of the text,
// where it has no scheme) up to the last "@".
TEST(EdgeUrl, WithoutCredentialsOfATextThatDoesNotParse) {
  const Case cases[] = {
      {"https://user:pa/ss@host/x", "https://host/x"},
      {"https://user:pa?ss@host/x", "https://host/x"},
      {"https://user:pa#ss@host/x", "https://host/x"},
      {"https://carlink:pw/s3cr3t-7Q@ups.local:8444/api", "https://ups.local:8444/api"},
      {"https://user:70000/ss@host/x", "https://host/x"},
      {"https://user:pa/ss@host/x?q=a@b", "https://b"},
      {"https://user:pw@ho st/x", "https://ho st/x"},
      // An authority without "@" that only looks like a host and port ahead
      // of a text that holds one: an empty port, a password whose first
      // characters are digits, a scheme given twice. A path or query that
      // holds an "@" is lost with it.
      {"https://user:/s3cret@host/", "https://host/"},
      {"https://user:?s3cret@host/", "https://host/"},
      {"https://user:#s3cret@host/", "https://host/"},
      {"https://admin:2024/Pa55@example.com/", "https://example.com/"},
      {"https://https://user:secret@host/x", "https://host/x"},
      {"https://host/a@b?c@d#e@f", "https://f"},
      {"https://host:8443/a@b", "https://b"},
      // An "@" in the user name as well.
      {"https://a@user:/s3cret@host/", "https://host/"},
      // Host and port without scheme, as the VI connector and CONNECT
      // requests hand them out.
      {"user:pa/ss@host:8443", "host:8443"},
      {"user:secret@host:8443", "host:8443"},
      {"tok@example.com", "example.com"},
      {"a/b@example.com", "example.com"},
  };
  expectShown(cases);
}

TEST(EdgeUrl, TextsWithoutAnAtAreShownAsGiven) {
  for (const std::string& url : edge_testing::urls_without_at()) EXPECT_EQ(edge_url::without_credentials(url), url);
}

TEST(EdgeUrl, NoPartOfAPasswordIsShown) {
  EXPECT_TRUE(
      edge_testing::no_password_shown([](const std::string& url) { return edge_url::without_credentials(url); }));
}

}  // namespace

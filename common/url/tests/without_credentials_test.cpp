#include "common/url/without_credentials.h"

#include <gtest/gtest.h>

namespace {

TEST(EdgeUrl, WithoutCredentials) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://user:secret@host:8443/api?x=1#f", "https://host:8443/api?x=1#f"},
      {"https://user@host/", "https://host/"},
      {"https://:secret@host", "https://host"},
      {"https://host:8443/api", "https://host:8443/api"},
      // Escaped characters, and an "@" left unescaped in the password: the
      // user information runs up to the last "@".
      {"https://us%40er:se%3Acr%2Fet@host/", "https://host/"},
      {"https://user:se@cret@host/", "https://host/"},
      // An "@" after the authority is no user information.
      {"https://host/a@b?c@d#e@f", "https://host/a@b?c@d#e@f"},
      {"https://user:secret@host?q@r", "https://host?q@r"},
      // Forms a browser still reads as an authority.
      {"  https://user:secret@host", "  https://host"},
      {"https:/user:secret@host/", "https:/host/"},
      {"https:\\\\user:secret@host\\a", "https:\\\\host\\a"},
      {"foo://user:se\\cret@host/", "foo://host/"},
      // A host and port without scheme, as the VI connector may hand them out.
      {"user:secret@host:8443", "host:8443"},
      {"host:8443", "host:8443"},
      {"", ""},
      {"https://", "https://"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edge_url::without_credentials(c.url), c.shown) << c.url;
  }
}

}  // namespace

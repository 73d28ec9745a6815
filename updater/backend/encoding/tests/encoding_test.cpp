#include <gtest/gtest.h>

#include <string>

#include "updater/backend/encoding/base64.h"
#include "updater/backend/encoding/pem_reader.h"
#include "updater/backend/encoding/utf8.h"

namespace {

using updater::encoding::Bytes;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(Base64, DecodesOnlyTheCanonicalFormOfEachAlphabet) {
  struct Case {
    std::string text;
    bool url;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {"", false, Bytes{}},
      {"Zm9vYg==", false, bytes("foob")},
      {"Zm9vYmE=", false, bytes("fooba")},
      {"Zm9vYmFy", false, bytes("foobar")},
      {"+/8=", false, Bytes{0xfb, 0xff}},
      {"Zm9vYg", false, std::nullopt},     // padding missing
      {"Zm9v Yg==", false, std::nullopt},  // white space
      {"Zm9vYh==", false, std::nullopt},   // non-zero unused bits
      {"-_8", false, std::nullopt},        // URL alphabet in standard input
      {"-_8", true, Bytes{0xfb, 0xff}},
      {"Zm9vYg", true, bytes("foob")},
      {"Zm9vYg==", true, std::nullopt},  // padding in URL input
      {"Zm9vY", true, std::nullopt},     // impossible length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.url ? updater::encoding::decode_base64url(c.text) : updater::encoding::decode_base64(c.text),
              c.expected);
  }
  EXPECT_EQ(updater::encoding::encode_base64(std::string_view("user:pass")), "dXNlcjpwYXNz");
  EXPECT_EQ(updater::encoding::encode_base64(std::string_view("ab")), "YWI=");
}

TEST(PemReader, ReadsSectionsInOrderAndNamesTheFaultOfABrokenOne) {
  const std::string text =
      "junk before\n-----BEGIN PRIVATE KEY-----\nAAEC\n-----END PRIVATE KEY-----\r\n"
      "-----BEGIN CERTIFICATE-----\nZm9v\nYmFy\n-----END CERTIFICATE-----\n";
  auto sections = updater::encoding::read_pem(text);
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 2u);
  EXPECT_EQ((*sections)[0].label, "PRIVATE KEY");
  EXPECT_EQ((*sections)[0].contents, (Bytes{0, 1, 2}));
  EXPECT_EQ((*sections)[1].contents, bytes("foobar"));
  EXPECT_TRUE(updater::encoding::read_pem("no sections at all")->empty());

  EXPECT_EQ(updater::encoding::read_pem("-----BEGIN CERTIFICATE-----\nZm9v\n").error().debug(),
            "MissingEndLine(\"CERTIFICATE\")");
  EXPECT_EQ(updater::encoding::read_pem("-----BEGIN A-----\nZm9v\n-----END B-----\n").error().debug(),
            "MismatchedLabels(\"A\", \"B\")");
  EXPECT_EQ(updater::encoding::read_pem("-----BEGIN A-----\nZm9v!\n-----END A-----\n").error().debug(),
            "InvalidBase64(\"A\")");
}

}  // namespace

namespace {

TEST(Utf8, InvalidSequencesAreFoundAndReplaced) {
  using updater::encoding::from_utf8_lossy;
  using updater::encoding::is_valid_utf8;
  EXPECT_TRUE(is_valid_utf8("plain \xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80"));
  for (const std::string bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  EXPECT_EQ(from_utf8_lossy("a\xff" "b\xc3"), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  EXPECT_TRUE(updater::encoding::is_visible_ascii("W/\"abc\" 1"));
  EXPECT_FALSE(updater::encoding::is_visible_ascii("caf\xc3\xa9"));
  EXPECT_FALSE(updater::encoding::is_visible_ascii("a\nb"));
}

}  // namespace

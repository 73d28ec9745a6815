/*
 * Exercises the update-list reader on JSON documents assembled from one-line templates, checking
 * either the values read or the exact refusal text with its column. Parts holds a valid default
 * for every template piece, each test overrides only the piece it needs with a designated
 * initializer, and build splices the pieces together by placeholder. refusal turns a reading into
 * one comparable string. The cases cover a full document, the range limits of the members,
 * refusals and where each is noticed, UTF-8 in byte versus text input, and debug renderings that
 * hide the registry password.
 */
#include <gtest/gtest.h>

#include <string>

#include "updater/backend/api/updatelist/update_list_reader.h"
#include "updater/backend/encoding/utf8.h"

namespace {

using namespace updater::api::updatelist;

// Replaces every occurrence of from; the next search starts after the inserted text, so a
// replacement that itself contains from is not rescanned. For example replaceAll("aXb", "X", "XX")
// finds X at 1, yields "aXXb", resumes at 3 and stops.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One line each, so that a column says where a fault lies.
const std::string kPorts = R"([{"containerPort":80,"hostPort":8080,"protocol":"tcp"}])";
// Lists env with B before A so a test can tell document order from sorted order; PORTS is where
// build puts Parts::ports.
const std::string kInstaller =
    R"({"corVane":{"startupOrder":3,"additionalProperties":{"env":{"B":"1","A":"2"},"portBindings":PORTS}}})";
// REGISTRY is replaced by Parts::registry; the password is the value the debug-rendering test
// searches for.
const std::string kDownloader =
    R"({"Oci":{"registry":"REGISTRY","credentials":{"server":"s","username":"u","password":"secret-pw"},"imageId":"img"}})";
// DOWNLOADER and INSTALLER are filled in by build only after their own placeholders have been
// replaced.
const std::string kModule = R"({"name":"m","version":"1.2.3+4","downloader":DOWNLOADER,"installer":INSTALLER})";
const std::string kDocument = R"({"modules":[MODULE],"header":{"modules":{"hash":"h1"}}})";

// Every piece defaults to the valid template, so a case names only what it changes; a replaced
// piece without a placeholder leaves the piece meant for it unused, as with an installer without
// PORTS.
struct Parts {
  std::string ports = kPorts;
  std::string registry = "reg.io/repo/x@sha256:ab";
  std::string downloader = kDownloader;
  std::string installer = kInstaller;
  std::string module = kModule;
  std::string document = kDocument;
};

// Works inside out: ports into installer and registry into downloader first, then both into module
// and module into document; the other order would leave PORTS and REGISTRY in the result.
std::string build(const Parts& p) {
  std::string installer = replaceAll(p.installer, "PORTS", p.ports);
  std::string downloader = replaceAll(p.downloader, "REGISTRY", p.registry);
  std::string module = replaceAll(replaceAll(p.module, "DOWNLOADER", downloader), "INSTALLER", installer);
  return replaceAll(p.document, "MODULE", module);
}

// bytes selects read_update_list_bytes, which also checks strings as UTF-8.
std::string refusal(const std::string& document, bool bytes = false) {
  auto list = bytes ? read_update_list_bytes(document) : read_update_list_text(document);
  // An accepted document maps to a fixed word, so comparing with an expected message shows which
  // way the reading went.
  return list ? "accepted" : list.error().to_string();
}

TEST(UpdateListReader, ReadsEveryMemberOfAFullDocument) {
  // Adds members the reader does not know, extra in a port binding and unlisted on the module,
  // holding nested arrays and nulls, to show they are skipped whatever their shape; containerPort
  // 0 is accepted because only the host port has a lower limit.
  const std::string document = build({.ports = R"([{"containerPort":0,"hostPort":1024,"hostIp":"10.0.0.1",)"
                                               R"("protocol":"udp","extra":[1,{"x":null}]}])",
                                      .module = R"({"name":"m","version":"1.2.3+4","downloader":DOWNLOADER,)"
                                                R"("installer":INSTALLER,"unlisted":{"a":[true,false,1.5e3]}})"});
  // White space before and after the document is accepted.
  auto list = read_update_list_text(" \n" + document + "\n\t ");
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(list->header.modules.hash, "h1");
  ASSERT_EQ(list->modules.size(), 1u);
  const Module& m = list->modules[0];
  EXPECT_EQ(m.name, "m");
  EXPECT_EQ(m.version, "1.2.3+4");
  // The name part before @ is split at its first slash, so the rest of the path, repo/x, stays the
  // repository.
  EXPECT_EQ(m.downloader.oci.registry, (RepoImageRef{"reg.io", "repo/x", "sha256:ab"}));
  EXPECT_EQ(m.downloader.oci.credentials, (DockerCredentials{"s", "u", "secret-pw"}));
  EXPECT_EQ(m.downloader.oci.image_id, "img");
  EXPECT_EQ(m.installer.corvane.startup_order, 3u);
  const auto& parameters = *m.installer.corvane.module_parameters;
  // Order as in the document, not sorted.
  EXPECT_EQ(parameters.env, (std::vector<std::pair<std::string, std::string>>{{"B", "1"}, {"A", "2"}}));
  // Members absent from additionalProperties stay empty rather than becoming zero or an empty
  // list.
  EXPECT_FALSE(parameters.cpu_shares);
  EXPECT_FALSE(parameters.security_options);
  EXPECT_EQ(parameters.port_bindings, (std::vector<PortMapping>{{0, 1024, "10.0.0.1", PortMappingProtocol::Udp}}));

  // An empty module list, an empty hash and an unknown top-level member exp are all accepted.
  auto empty = read_update_list_text(R"({"modules":[],"header":{"modules":{"hash":""}},"exp":1})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->modules.empty());
}

TEST(UpdateListReader, AcceptsTheEdgeValuesOfEachMember) {
  struct Case {
    const char* what;
    Parts parts;
    std::function<bool(const Module&)> check;
  };
  // Returns a copy and dereferences module_parameters unchecked, so only cases whose installer has
  // additionalProperties use it.
  const auto params = [](const Module& m) { return *m.installer.corvane.module_parameters; };
  // The registry cases show the split rules: the first @ ends the name part, so in x/y@z@v the
  // digest is z@v, and an empty registry, repository or digest is accepted.
  const std::vector<Case> cases = {
      {"host port 65535", {.ports = R"([{"containerPort":65535,"hostPort":65535,"protocol":"tcp"}])"},
       [&](const Module& m) { return (*params(m).port_bindings)[0].host_port == 65535; }},
      {"env name repeated keeps its first place",
       {.installer = R"({"corVane":{"additionalProperties":{"env":{"A":"1","B":"x","A":"2"}}}})"},
       [&](const Module& m) {
         // A keeps its first slot but takes the later value 2; B stays second.
         return params(m).env == std::vector<std::pair<std::string, std::string>>{{"A", "2"}, {"B", "x"}};
       }},
      {"u32 and u64 limits",
       {.installer = R"({"corVane":{"startupOrder":4294967295,"additionalProperties":{"cpuShares":4294967295,)"
                     R"("memoryLimit":18446744073709551615,"securityOptions":["a"]}}})"},
       [&](const Module& m) {
         // 4294967295 and 18446744073709551615 are the largest u32 and u64; one more is refused in
         // the refusal test.
         return m.installer.corvane.startup_order == 4294967295u && params(m).memory_limit == UINT64_MAX &&
                params(m).security_options == std::vector<std::string>{"a"};
       }},
      {"empty corVane and null optionals", {.installer = R"({"corVane":{"startupOrder":null}})"},
       [](const Module& m) { return m.installer.corvane == CorvaneSettings{}; }},
      {"x/y@z@v", {.registry = "x/y@z@v"},
       [](const Module& m) { return m.downloader.oci.registry == RepoImageRef{"x", "y", "z@v"}; }},
      {"/y@z", {.registry = "/y@z"},
       [](const Module& m) { return m.downloader.oci.registry == RepoImageRef{"", "y", "z"}; }},
      {"x/@z and an empty digest", {.registry = "x/@"},
       [](const Module& m) { return m.downloader.oci.registry == RepoImageRef{"x", "", ""}; }},
  };
  for (const auto& c : cases) {
    // Labels a failure with the case's name, since all cases share the same assertion lines.
    SCOPED_TRACE(c.what);
    auto list = read_update_list_text(build(c.parts));
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_TRUE(c.check(list->modules.at(0)));
  }
}

TEST(UpdateListReader, RefusesWithTheMessageThatNamesTheFaultAndItsPlace) {
  struct Case {
    Parts parts;
    std::string message;
    std::string at;
    bool first = false;  // at names its first occurrence, not its last
  };
  // at: the text whose last character is where the reader notices the fault.
  const std::vector<Case> cases = {
      {{.document = R"({"modules":[MODULE]})"}, "missing field `header`", "}]}"},
      {{.module = R"({"downloader":DOWNLOADER,"installer":{"corVane":{}}})"}, "missing field `name`", "{\"corVane\":{}}}"},
      {{.module = R"({"name":"m","name":"n"})"}, "duplicate field `name`", R"("name":"m","name":)"},
      {{.installer = R"({"corVane":{"startupOrder":null,"startupOrder":1}})"}, "duplicate field `startupOrder`",
       R"("startupOrder":null,"startupOrder":)"},
      {{.installer = R"({"corVane":{"additionalProperties":{"env":{"A":1}}}})"},
       "invalid type: integer `1`, expected a string", R"({"A":1)"},
      {{.registry = "x/y"}, "invalid value: string \"x/y\", expected imageref must contain an @ separator for the repo digest",
       R"("x/y")"},
      {{.registry = "x@y/w"}, "invalid value: string \"x\", expected imageref must contain an / separator for the registry",
       R"("x@y/w")"},
      {{.ports = R"([{"containerPort":1,"hostPort":1023,"protocol":"tcp"}])"},
       "invalid value: integer `1023`, expected hostport in portbinding must be at least 1024", R"("hostPort":1023)"},
      {{.ports = R"([{"containerPort":1,"hostPort":65536,"protocol":"tcp"}])"},
       "invalid value: integer `65536`, expected u16", R"("hostPort":65536)"},
      {{.ports = R"([{"containerPort":1,"hostPort":-1,"protocol":"tcp"}])"}, "invalid value: integer `-1`, expected u16",
       R"("hostPort":-1)"},
      {{.ports = R"([{"containerPort":1,"hostPort":8080.5,"protocol":"tcp"}])"},
       "invalid type: floating point `8080.5`, expected u16", R"("hostPort":8080.5)"},
      {{.ports = R"([{"containerPort":1,"hostPort":"8080","protocol":"tcp"}])"},
       "invalid type: string \"8080\", expected u16", R"("hostPort":"8080")"},
      {{.ports = R"([{"containerPort":1,"hostPort":8080,"protocol":"TCP"}])"},
       "unknown variant `TCP`, expected `tcp` or `udp`", R"("TCP")"},
      {{.ports = R"([{"containerPort":1,"hostPort":8080}])"}, "missing field `protocol`", R"("hostPort":8080})"},
      {{.ports = R"([{"containerPort":1,"hostPort":8080,"protocol":{"tcp":null}}])"},
       "invalid type: map, expected a string", R"("protocol":{)"},
      {{.installer = R"({"corVane":{"startupOrder":4294967296}})"}, "invalid value: integer `4294967296`, expected u32",
       "4294967296"},
      {{.installer = R"({"corVane":{"additionalProperties":{"memoryLimit":-1}}})"},
       "invalid value: integer `-1`, expected u64", R"("memoryLimit":-1)"},
      {{.installer = R"({"corVane":{"additionalProperties":{"memoryLimit":1e3}}})"},
       "invalid type: floating point `1e3`, expected u64", "1e3"},
      {{.installer = R"({"corVane":{},"x":1})"}, "expected `}` after the one variant, found member `x`",
       R"({"corVane":{},"x":)"},
      {{.downloader = R"("Oci")"}, "invalid type: unit variant, expected newtype variant", R"("downloader":"Oci")"},
      {{.downloader = R"({"Docker":{}})"}, "unknown variant `Docker`, expected `Oci`", R"({"Docker":)"},
      {{.installer = R"({"corvane":{}})"}, "unknown variant `corvane`, expected `corVane`", R"({"corvane":)"},
      {{.downloader = R"([1])"}, "expected value", R"("downloader":[1])"},
      {{.module = R"(["m","1"])"}, "invalid type: sequence, expected struct Module", R"("modules":[[)"},
      {{.document = R"({"modules":{},"header":{"modules":{"hash":"h"}}})"}, "invalid type: map, expected a sequence",
       R"({"modules":{)", true},
      {{.document = R"({"modules":[],"header":{"modules":{"hash":null}}})"}, "invalid type: null, expected a string",
       R"("hash":null)"},
      {{.document = R"({"modules":[],"header":{"modules":{"hash":"h"}}} x)"}, "trailing characters", " x"},
      {{.document = R"({"modules":[],"header":{"modules":{"hash":"h"}}}{})"}, "trailing characters", "}}}{"},
      {{.document = R"({"modules":[],"header":{"modules":{"hash":"h"},}})"}, "trailing comma", R"("h"},})"},
      {{.document = R"({"modules":[],)"}, "EOF while parsing an object", "[],"},
  };
  for (const auto& c : cases) {
    const std::string document = build(c.parts);
    SCOPED_TRACE(document);
    // rfind by default because the fault lies at the last occurrence in most cases; first is set
    // where the text also occurs later, as {"modules":{ does again inside the header while the
    // faulty list is the first.
    const auto at = c.first ? document.find(c.at) : document.rfind(c.at);
    ASSERT_NE(at, std::string::npos) << c.at;
    // The document is one line, so the line is always 1, and the 1-based column of at's last
    // character is its 0-based start plus its length: at "{" found at index 0 would give column 1.
    EXPECT_EQ(refusal(document), c.message + " at line 1 column " + std::to_string(at + c.at.size()));
  }
}

TEST(UpdateListReader, InvalidUtf8IsRefusedOnlyInByteInput) {
  const std::string document = build({.module = "{\"name\":\"m\xff\",\"version\":\"v\",\"downloader\":DOWNLOADER,"
                                                "\"installer\":INSTALLER}"});
  // The 0xff byte is the 23rd: the 12 bytes of {"modules":[ and the 10 of {"name":"m come before
  // it.
  EXPECT_EQ(refusal(document, true), "invalid unicode code point at line 1 column 23");
  // The same bytes are accepted as text once from_utf8_lossy has converted them; the expected name
  // shows the bad byte became the three-byte U+FFFD sequence.
  auto text = read_update_list_text(updater::encoding::from_utf8_lossy(document));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->modules[0].name, "m\xef\xbf\xbd");
  // A lone high surrogate escape is refused as well, although every raw byte of the document is
  // valid.
  EXPECT_EQ(refusal(R"({"modules":[],"header":{"modules":{"hash":"\ud800"}}})", true),
            "lone leading surrogate in hex escape at line 1 column 49");
  // A surrogate pair escape combines into one four-byte UTF-8 sequence, after the two bytes of the
  // escape before it.
  auto escaped = read_update_list_bytes(R"({"modules":[],"header":{"modules":{"hash":"\u00e4\ud83d\ude00"}}})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->header.modules.hash, "\xc3\xa4\xf0\x9f\x98\x80");
}

TEST(UpdateListReader, DebugRenderingsNeverShowThePassword) {
  auto list = read_update_list_text(build({}));
  ASSERT_TRUE(list);
  // Both the plain and the alternate rendering mask the password and keep the credentials on one
  // line.
  for (bool alternate : {false, true}) {
    const std::string text = updater::debug::debugString(list->modules[0], alternate);
    EXPECT_EQ(text.find("secret-pw"), std::string::npos);
    EXPECT_NE(text.find("credentials: (server: s, username: u, password: ******* )"), std::string::npos) << text;
  }
  // The downloader renders as a tuple named after its one kind, wrapping the OciDownloader struct.
  EXPECT_EQ(updater::debug::debugString(list->modules[0].downloader),
            "Oci(OciDownloader { registry: RepoImageRef { registry: \"reg.io\", repository: \"repo/x\", repo_digest: "
            "\"sha256:ab\" }, credentials: (server: s, username: u, password: ******* ), image_id: \"img\" })");
}

}  // namespace

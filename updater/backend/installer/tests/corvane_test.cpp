/*
 * Tests the Corvane installer client against a simulated deployd on a unix socket. It checks that
 * set_state PUTs exactly the compact module document with only Host and Content-Length, and that
 * get_state GETs the document and reads it by its strict rules. It also checks that invalid UTF-8
 * is replaced before parsing, and that bad statuses or a socket with no listener become
 * communication errors. One deployd serves the whole suite, and each case first resets its script.
 * Every call spawns a coroutine on a private io_context, and the connectors are handed the
 * fixture's two-thread pool.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <optional>
#include <string>

#include "sim/deployd/deployd.h"
#include "testing/latin1.h"
#include "testing/temp_dir.h"
#include "updater/backend/encoding/base64.h"
#include "updater/backend/installer/corvane.h"
#include "updater/backend/installer/local_corvane_connector.h"

namespace {

namespace asio = boost::asio;
using updater::installer::ModuleDescriptor;
using updater::installer::ModuleDescriptors;
using updater::installer::corvane::Corvane;
using updater::installer::corvane::LocalCorvaneConnector;
using updater::installer::errors::Error;

// The request target both the PUT and the GET must carry, as checked below.
const std::string kResource = "/deployment/configinfo?api-version=2021-09-30-preview";

// Shared by every case of the suite: created in SetUpTestSuite and deleted in TearDownTestSuite,
// so its socket path stays the same throughout.
sim::Deployd* deployd = nullptr;

class Installer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { deployd = new sim::Deployd(); }
  static void TearDownTestSuite() {
    delete deployd;
    deployd = nullptr;
  }
  // Each case starts from an empty script, so replies scripted by an earlier case never leak into
  // it.
  void SetUp() override { deployd->setScript(nlohmann::json::object()); }

  // A fresh Corvane per call, over a local connector for the given socket on pool_; naming another
  // socket reaches whatever listens there, or nothing.
  Corvane corvane(const std::string& socket) {
    return Corvane(std::make_shared<LocalCorvaneConnector>(socket, pool_));
  }
  // Drives one awaitable to its end: io.run() returns only once the spawned coroutine has
  // finished, so result has been assigned by then.
  template <typename T, typename Call>
  T run(Call call) {
    asio::io_context io;
    std::optional<T> result;
    // call and result are captured by reference; both outlive the coroutine because io.run()
    // blocks until it is done.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { result = co_await call(); }, asio::detached);
    io.run();
    return std::move(*result);
  }
  // The default argument is evaluated at each call, so it always names the suite's live deployd
  // socket.
  tl::expected<ModuleDescriptors, Error> get(const std::string& socket = deployd->socketPath()) {
    const Corvane installer = corvane(socket);
    return run<tl::expected<ModuleDescriptors, Error>>([&] { return installer.get_state(); });
  }
  tl::expected<void, Error> set(ModuleDescriptors modules) {
    const Corvane installer = corvane(deployd->socketPath());
    return run<tl::expected<void, Error>>([&] { return installer.set_state(modules); });
  }
  // Turns a result into "success" or the error's text, so a failed assertion prints the message
  // itself.
  static std::string text(const tl::expected<void, Error>& result) { return result ? "success" : result.error().to_string(); }

  asio::thread_pool pool_{2};
};

// The expected bodies show the written form: members in a fixed order, version 0, and fixed env,
// pull, restart and status values whatever the descriptor holds. The descriptor fields map to
// version, image, createOptions, startupOrder and the docker/podman type.
TEST_F(Installer, SetStateSendsExactlyTheDocumentWithNoHeaderOfItsOwn) {
  struct Case {
    ModuleDescriptors modules;
    std::string body;
  };
  // Even an empty set writes an empty modules object rather than leaving the member out.
  const Case cases[] = {
      {{}, R"({"deploymentConfig":{"modules":{},"schemaVersion":"1.0"},"version":0})"},
      {{ModuleDescriptor{"a", "1", "x", "{}", 2, true}},
       R"({"deploymentConfig":{"modules":{"a":{"env":{},"imagePullPolicy":"never","restartPolicy":"always",)"
       R"("settings":{"createOptions":"{}","image":"x"},"startupOrder":2,"status":"running","type":"docker",)"
       R"("version":"1"}},"schemaVersion":"1.0"},"version":0})"},
      // A later descriptor of a name replaces an earlier one; not docker is written "podman".
      {{ModuleDescriptor{"b", "1", "old", "", 0, true}, ModuleDescriptor{"b", "2", "y", "", 0, false}},
       R"({"deploymentConfig":{"modules":{"b":{"env":{},"imagePullPolicy":"never","restartPolicy":"always",)"
       R"("settings":{"createOptions":"","image":"y"},"startupOrder":0,"status":"running","type":"podman",)"
       R"("version":"2"}},"schemaVersion":"1.0"},"version":0})"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(text(set(c.modules)), "success");
    // back() is the latest request deployd received, here the PUT just made.
    const auto request = deployd->requests().back();
    EXPECT_EQ(request["method"], "PUT");
    EXPECT_EQ(request["target"], kResource);
    // The recorded body is turned back into raw bytes before it is compared with the expected
    // text.
    EXPECT_EQ(edge_testing::latin1Bytes(request["body"]), c.body);
    std::vector<std::string> names;
    for (const auto& header : request["headers"]) names.push_back(header[0]);
    // Only these two headers, in this order: the client adds no Content-Type or other header of
    // its own.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Content-Length"})) << request["headers"].dump();
  }
  // deployd holds what was written; reading it back gives the descriptor.
  ASSERT_EQ(text(set({ModuleDescriptor{"a", "1", "x", "{\"Env\":[]}", 2, true}})), "success");
  auto read = get();
  ASSERT_TRUE(read) << read.error().to_string();
  // createOptions holding escaped quotes survives the write and the read unchanged.
  EXPECT_EQ(*read, (ModuleDescriptors{{"a", "1", "x", "{\"Env\":[]}", 2, true}}));
  const auto request = deployd->requests().back();
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["body"], "");
  // The GET carries an empty body and a single header, one fewer than the PUT.
  EXPECT_EQ(request["headers"].size(), 1u) << request["headers"].dump();
}

// Leaves the modules member out entirely when modules is empty, so document("") is the absent case
// while document("null") writes "modules":null; version is pasted in raw, so "-1" gives a negative
// number.
std::string document(const std::string& modules, const std::string& version = "0") {
  return R"({"deploymentConfig":{"schemaVersion":"1.0")" + (modules.empty() ? "" : ",\"modules\":" + modules) +
         R"(},"version":)" + version + "}";
}

// The four fixed members with version "1"; members is appended after them, so it must start with a
// comma.
std::string module(const std::string& members) {
  return R"({"imagePullPolicy":"never","restartPolicy":"always","status":"running","version":"1")" + members + "}";
}

// Each case scripts deployd's GET reply and expects either the descriptors or a Parse error. Null
// or absent modules read as none, null env and unknown members are accepted, and a missing
// createOptions reads as empty. Any type but exact "docker" reads as not docker. Missing image,
// wrong env type, a null module, a bad or missing version, a repeated name and trailing text all
// fail.
TEST_F(Installer, ReadingFollowsTheDocumentsRules) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<ModuleDescriptors> modules;  // absent: a Parse error holding `error`
    std::string error = "";
  };
  // Shared settings; its createOptions "{}" is what most expected descriptors hold.
  const std::string settings = R"(,"settings":{"image":"i","createOptions":"{}"})";
  const Case cases[] = {
      {"modules null", document("null"), ModuleDescriptors{}},
      {"modules absent", document(""), ModuleDescriptors{}},
      {"env null, no startupOrder", document(R"({"m":)" + module(R"(,"env":null,"type":"docker")" + settings) + "}"),
       ModuleDescriptors{{"m", "1", "i", "{}", 0, true}}},
      {"env entries, unknown members", document(R"({"m":)" + module(R"(,"env":{"A":{"value":"1"}},"x":[1],"type":"docker","startupOrder":4)" + settings) + "}"),
       ModuleDescriptors{{"m", "1", "i", "{}", 4, true}}},
      {"no createOptions", document(R"({"m":)" + module(R"(,"type":"docker","settings":{"image":"i"})") + "}"),
       ModuleDescriptors{{"m", "1", "i", "", 0, true}}},
      {"type podman", document(R"({"m":)" + module(R"(,"type":"podman")" + settings) + "}"),
       ModuleDescriptors{{"m", "1", "i", "{}", 0, false}}},
      {"type other", document(R"({"m":)" + module(R"(,"type":"Docker")" + settings) + "}"),
       ModuleDescriptors{{"m", "1", "i", "{}", 0, false}}},
      {"no image", document(R"({"m":)" + module(R"(,"type":"docker","settings":{"createOptions":""})") + "}"),
       std::nullopt, "missing field `image`"},
      {"env a number", document(R"({"m":)" + module(R"(,"env":5,"type":"docker")" + settings) + "}"), std::nullopt,
       "invalid type: integer `5`, expected a map"},
      {"a null module", document(R"({"m":null})"), std::nullopt, "invalid type: null, expected struct Module"},
      {"version -1", document("null", "-1"), std::nullopt, "invalid value: integer `-1`, expected u32"},
      {"no version", R"({"deploymentConfig":{"schemaVersion":"1.0","modules":null}})", std::nullopt,
       "missing field `version`"},
      {"a module twice", document(R"({"m":)" + module(R"(,"type":"docker")" + settings) + R"(,"m":)" +
                                  module(R"(,"type":"docker")" + settings) + "}"),
       std::nullopt, "duplicate field `m`"},
      {"trailing characters", document("null") + " x", std::nullopt, "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers the GET with status 200 and this case's body.
    deployd->setScript({{"get", {{"status", 200}, {"body", c.body}}}});
    auto read = get();
    if (c.modules) {
      ASSERT_TRUE(read) << read.error().to_string();
      EXPECT_EQ(*read, *c.modules);
    } else {
      ASSERT_FALSE(read);
      ASSERT_NE(read.error().get<Error::Parse>(), nullptr) << read.error().to_string();
      // Only the start of the message is checked, after the "Parse Error: " prefix.
      EXPECT_TRUE(read.error().to_string().starts_with("Parse Error: " + c.error)) << read.error().to_string();
      // A parse error keeps its underlying cause, reachable through source().
      EXPECT_TRUE(read.error().source());
    }
  }
}

// The 0xff byte inside the image string is not valid UTF-8. It travels base64-encoded in the
// script so the raw byte reaches the client, and the value read back shows it replaced by U+FFFD,
// whose UTF-8 bytes are EF BF BD.
TEST_F(Installer, InvalidUtf8IsReplacedBeforeParsing) {
  const std::string body = document(R"({"m":)" + module(R"(,"type":"docker","settings":{"image":"i)" "\xff" R"("})") + "}");
  deployd->setScript({{"get", {{"status", 200}, {"body_b64", updater::encoding::encode_base64(body)}}}});
  auto read = get();
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().image, "i\xef\xbf\xbd");
}

// A 204 with no body is success for a PUT. A 404 on either method becomes a Communication error
// nested under "Request to corvane failed", and the PUT's body "gone" does not appear in it.
TEST_F(Installer, StatusesAndTransportFailuresAreCommunicationErrors) {
  deployd->setScript({{"put", {{"status", 204}}}});
  EXPECT_EQ(text(set({})), "success");

  deployd->setScript({{"put", {{"status", 404}, {"body", "gone"}}}, {"get", {{"status", 404}}}});
  EXPECT_EQ(text(set({})),
            "Communication Error: Request to corvane failed: Communication Error: Corvane returned status code 404 Not Found");
  auto read = get();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(),
            "Communication Error: Request to corvane failed: Communication Error: Corvane returned status code 404 Not Found");

  // An empty temporary folder, so none.sock does not exist and the connection attempt itself
  // fails.
  const edge_testing::TempDir empty("nodeployd");
  auto missing = get(empty.file("none.sock"));
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().get<Error::Communication>(), nullptr);
  EXPECT_TRUE(missing.error().to_string().starts_with("Communication Error: Request to corvane failed: Communication Error: error sending request"))
      << missing.error().to_string();
}

}  // namespace

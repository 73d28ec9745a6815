/*
 * Tests the container engine client against two engines. The first is ScriptedEngine, a
 * unix-socket server on its own thread that replays canned raw HTTP answers and records each
 * request head. The second is a real podman service. run drives one client coroutine on a fresh
 * io_context while blocking exchanges use the fixture's pool, and text reduces an outcome to
 * "success" or its error text. The scripted tests cover address parsing, how answers are judged,
 * strict record reading and request targets; the podman test imports, inspects, lists, removes and
 * prunes for real.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "updater/backend/containerruntime/docker_runtime_client.h"
#include "updater/backend/testing/podman_service.h"
#include "updater/backend/unix_http/unix_socket_client.h"
#include "updater/common/log/capture_log.h"

namespace {

namespace asio = boost::asio;
using updater::containerruntime::ContainerResult;
using updater::containerruntime::docker::create_docker_client;
using updater::containerruntime::docker::DockerRuntimeClient;
using updater::containerruntime::errors::Error;

template <typename T>
using Outcome = tl::expected<T, Error>;

template <typename T, typename Call>
Outcome<T> run(Call call) {
  asio::io_context io;
  std::optional<Outcome<T>> result;
  // io.run() returns only once the spawned coroutine has finished, so result is read after the
  // call completes.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { result = co_await call(); }, asio::detached);
  io.run();
  return std::move(*result);
}

template <typename T>
std::string text(const Outcome<T>& result) {
  return result ? "success" : result.error().text;
}

// A one-layer image archive in the engine's load format, made with tar.
std::string makeImageArchive(const edge_testing::TempDir& dir, const std::string& tag) {
  // Builds a load-format archive by hand: a layer tar named after its sha256, a config listing
  // that digest as its only diff_id and stored under its own digest, and a manifest tying tag,
  // config and layer together. set -e makes any failed step fail the script.
  const std::string script = "set -e; cd '" + dir.path().string() +
                             "'; rm -rf img; mkdir -p img/l; cd img; echo hello > l/hello; tar -C l -cf layer.tar .;"
                             "L=$(sha256sum layer.tar | cut -d' ' -f1); mkdir $L; mv layer.tar $L/;"
                             "printf '{\"architecture\":\"amd64\",\"os\":\"linux\",\"config\":{\"Cmd\":[\"/hello\"]},"
                             "\"rootfs\":{\"type\":\"layers\",\"diff_ids\":[\"sha256:%s\"]}}' $L > c.json;"
                             "C=$(sha256sum c.json | cut -d' ' -f1); mv c.json $C.json;"
                             "printf '[{\"Config\":\"%s.json\",\"RepoTags\":[\"" + tag +
                             "\"],\"Layers\":[\"%s/layer.tar\"]}]' $C $L > manifest.json;"
                             "tar -cf ../image.tar manifest.json $C.json $L";
  if (std::system(script.c_str()) != 0) throw std::runtime_error("could not make the image archive");
  return dir.file("image.tar");
}

// A unix-socket server that answers each connection with the next scripted
// raw answer, written in the given pieces, then closes it.
class ScriptedEngine {
 public:
  // The listener is bound and listening before the serving thread starts, so a client created
  // right after construction can connect.
  explicit ScriptedEngine(std::vector<std::vector<std::string>> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath();
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener_, 8) != 0) {
      throw std::runtime_error("cannot listen on " + path);
    }
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listener makes an accept still waiting for an unused answer fail, so serve
  // returns and join does not hang.
  ~ScriptedEngine() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string socketPath() const { return dir_.file("engine.sock"); }
  std::vector<std::string> heads() const { return heads_; }

 private:
  // One connection per scripted answer, in the given order, so the n-th request gets the n-th
  // answer.
  void serve() {
    for (const auto& pieces : answers_) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string head;
      char c = 0;
      while (head.find("\r\n\r\n") == std::string::npos && ::read(connection, &c, 1) == 1) head += c;
      heads_.push_back(head);
      for (const auto& piece : pieces) {
        (void)!::write(connection, piece.data(), piece.size());
        std::this_thread::yield();
      }
      ::shutdown(connection, SHUT_WR);
      // After the write side is closed, drains what the client still sends, such as a streamed
      // body, until the client closes.
      while (::read(connection, &c, 1) == 1) {
      }
      ::close(connection);
    }
  }

  edge_testing::TempDir dir_{"engine"};
  std::vector<std::vector<std::string>> answers_;
  std::vector<std::string> heads_;
  int listener_ = -1;
  std::thread thread_;
};

// e.g. answer("200 OK", "[]") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]".
std::string answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ContainerRuntime : public ::testing::Test {
 protected:
  std::shared_ptr<DockerRuntimeClient> client(const std::string& address) {
    auto created = create_docker_client(address, pool_);
    if (!created) throw std::runtime_error(created.error());
    return *created;
  }
  asio::thread_pool pool_{2};
};

TEST_F(ContainerRuntime, CreateDockerClientTakesOnlyUnixAddresses) {
  struct Case {
    std::string address;
    std::string error;
  };
  // Each address is paired with its exact error text, or "" for success.
  const Case cases[] = {
      {"unix:///run/podman/podman.sock", ""},
      {"tcp://127.0.0.1:2375", "The protocol is not supported. Must start with unix://. Was 'tcp://127.0.0.1:2375'"},
      {"/run/podman/podman.sock", "The address is invalid. Was '/run/podman/podman.sock'"},
      {"unix://a://b", "The address is invalid. Was 'unix://a://b'"},
  };
  updater::log::CaptureLog log;
  for (const auto& c : cases) {
    auto created = create_docker_client(c.address, pool_);
    EXPECT_EQ(created ? "" : created.error(), c.error) << c.address;
  }
  EXPECT_TRUE(log.contains("create_docker_client unix:///run/podman/podman.sock"));
  // '=' and ':' are reserved, so they are encoded as %3D and %3A along with the JSON punctuation.
  EXPECT_EQ(updater::containerruntime::docker::label_filter("a=b:c"),
            "%7B%22label%22%3A%5B%22a%3Db%3Ac%22%5D%7D");
}

TEST_F(ContainerRuntime, AnswersAreJudgedByStatusAndStreamedErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string result;  // "success" or the error text
  };
  // The euro sign is three bytes; the last case splits it after the first byte to show the body is
  // decoded whole, only once.
  const std::string euro = "\xe2\x82\xac";
  const std::string streamed = "{\"stream\":\"Loading\"}\n{\"error\":\"x\"}\n";
  // All cases go through delete_unreferenced_volumes, which accepts only 200. The empty 204
  // therefore fails with its empty body as the text, and the streamed body fails with the quoted
  // value "x".
  const Case cases[] = {
      {"stream then error", {answer("200 OK", streamed)}, "\"x\""},
      {"empty 200", {answer("200 OK", "")}, "success"},
      {"empty array", {answer("200 OK", "[]")}, "success"},
      {"204 elsewhere", {answer("204 No Content", "")}, ""},
      {"500 plain text", {answer("500 Internal Server Error", "no space left")}, "no space left"},
      {"chunk boundary inside a character",
       {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 7\r\n\r\nx" + euro.substr(0, 1),
        euro.substr(1) + "yz"},
       "x" + euro + "yz"},
  };
  std::vector<std::vector<std::string>> script;
  for (const auto& c : cases) script.push_back(c.pieces);
  ScriptedEngine engine(script);
  const auto docker = client("unix://" + engine.socketPath());
  for (const auto& c : cases) {
    EXPECT_EQ(text(run<void>([&] { return docker->delete_unreferenced_volumes(); })), c.result) << c.name;
  }
  for (const auto& head : engine.heads()) {
    EXPECT_TRUE(head.starts_with("POST /v3.0.0/volumes/prune HTTP/1.1\r\n")) << head;
    EXPECT_EQ(head.find("Accept"), std::string::npos) << head;
    EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
  }
}

TEST_F(ContainerRuntime, RecordsAreReadStrictly) {
  // Five answers used in order: two image lists, two inspections and one container list.
  ScriptedEngine engine({
      {answer("200 OK", R"([{"Id":"sha256:a","RepoTags":null,"ParentId":"","Size":5}])")},
      {answer("200 OK", R"([{"RepoTags":[]}])")},
      {answer("200 OK", R"({"Id":"sha256:a","RootFS":{"Type":"layers"}})")},
      {answer("200 OK", R"({"Id":"sha256:a"})")},
      {answer("200 OK", R"([{"Id":"c","Image":"i","ImageID":"sha256:i","Names":["/web"],"Labels":{}}])")},
  });
  const auto docker = client("unix://" + engine.socketPath());
  auto images = run<std::vector<updater::containerruntime::ImageResult>>([&] { return docker->list_images(); });
  ASSERT_TRUE(images) << images.error().text;
  ASSERT_EQ(images->size(), 1u);
  // A null RepoTags reads as absent, ParentId "" stays present and empty, and the unknown Size
  // member is skipped.
  EXPECT_FALSE(images->front().repo_tags);
  EXPECT_EQ(images->front().parent_id, "");
  // The position is where the object closes: the '}' of [{"RepoTags":[]} is the 16th character.
  EXPECT_EQ(text(run<std::vector<updater::containerruntime::ImageResult>>([&] { return docker->list_images(); })),
            "Error parsing body (list images): \nmissing field `Id` at line 1 column 16");
  auto inspected = run<updater::containerruntime::InspectImageResult>([&] { return docker->inspect_image("sha256:a"); });
  ASSERT_TRUE(inspected) << inspected.error().text;
  EXPECT_TRUE(inspected->root_fs.layers.empty());
  EXPECT_EQ(text(run<updater::containerruntime::InspectImageResult>([&] { return docker->inspect_image("sha256:a"); })),
            "Error parsing body (inspect image sha256:a): \nmissing field `RootFS` at line 1 column 17");
  auto containers = run<std::vector<ContainerResult>>([&] { return docker->list_containers("app=x", true); });
  ASSERT_TRUE(containers) << containers.error().text;
  EXPECT_EQ(*containers, (std::vector<ContainerResult>{{"c", "i", "sha256:i", {"/web"}}}));
  // Heads follow request order: 2 is the first inspection and 4 the container list with its
  // encoded filter.
  const auto heads = engine.heads();
  EXPECT_TRUE(heads[2].starts_with("GET /v3.0.0/images/sha256:a/json HTTP/1.1")) << heads[2];
  EXPECT_TRUE(heads[4].starts_with(
      "GET /v3.0.0/containers/json?all=true&filters=%7B%22label%22%3A%5B%22app%3Dx%22%5D%7D HTTP/1.1"))
      << heads[4];
}

TEST_F(ContainerRuntime, AMissingArchiveFailsBeforeAnyRequest) {
  ScriptedEngine engine({});
  const auto docker = client("unix://" + engine.socketPath());
  EXPECT_EQ(text(run<void>([&] { return docker->import_image("/nonexistent/image.tar"); })),
            "Error reading tar file '/nonexistent/image.tar' for import: No such file or directory");
  // With no answers scripted, an empty heads list shows that the failed open stopped the call
  // before any request was sent.
  EXPECT_TRUE(engine.heads().empty());
}

// Everything against one real podman service (one per test program).
TEST_F(ContainerRuntime, RealPodman) {
  // The steps below depend on one another in order, starting from the image imported first.
  const updater::backend_testing::PodmanService podman;
  const edge_testing::TempDir dir("podimg");
  const auto docker = client(podman.address());
  using Images = std::vector<updater::containerruntime::ImageResult>;

  const std::string archive = makeImageArchive(dir, "localhost/test/img:1");
  ASSERT_EQ(text(run<void>([&] { return docker->import_image(archive); })), "success");
  auto images = run<Images>([&] { return docker->list_images(); });
  ASSERT_TRUE(images) << images.error().text;
  ASSERT_EQ(images->size(), 1u);
  EXPECT_EQ(images->front().repo_tags, (std::vector<std::string>{"localhost/test/img:1"}));
  ASSERT_TRUE(images->front().id.starts_with("sha256:"));
  auto inspected =
      run<updater::containerruntime::InspectImageResult>([&] { return docker->inspect_image(images->front().id); });
  ASSERT_TRUE(inspected) << inspected.error().text;
  EXPECT_EQ(inspected->id, images->front().id);
  EXPECT_EQ(inspected->root_fs.layers.size(), 1u);

  // A corrupt archive: podman's refusal is the error text.
  std::system(("head -c 700 '" + archive + "' > '" + dir.file("broken.tar") + "'").c_str());
  // The truncated copy still opens, so this failure carries podman's refusal text, not an open
  // error.
  const auto refused = run<void>([&] { return docker->import_image(dir.file("broken.tar")); });
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("payload does not match any of the supported image formats"), std::string::npos)
      << refused.error().text;

  // Containers with labels, made through the engine's own API.
  const updater::unix_http::UnixSocketClient api(podman.socketPath());
  // Labels are split at the first '=': "app=x=1" gives key app and value x=1, and "tier" gives key
  // tier with an empty value.
  for (const auto& [name, label] : {std::pair{"web", "app=x=1"}, std::pair{"db", "tier"}}) {
    const std::string key = std::string(label).substr(0, std::string(label).find('='));
    const std::string value = std::string(label).find('=') == std::string::npos
                                  ? ""
                                  : std::string(label).substr(std::string(label).find('=') + 1);
    // Containers are created through the socket client directly, because the runtime interface has
    // no create call.
    auto created = api.send({"POST", "/v3.0.0/containers/create?name=" + std::string(name),
                             R"({"Image":"localhost/test/img:1","Cmd":["/hello"],"Labels":{")" + key + R"(":")" + value + R"("}})",
                             -1, {"Content-Type: application/json"}, {}});
    ASSERT_TRUE(created && created->status == 201) << (created ? created->body : created.error().message());
  }
  auto all = run<std::vector<ContainerResult>>([&] { return docker->list_containers(std::nullopt, true); });
  ASSERT_TRUE(all) << all.error().text;
  EXPECT_EQ(all->size(), 2u);
  // The whole label "app=x=1", with both '=' signs, must match only the web container.
  auto labelled = run<std::vector<ContainerResult>>([&] { return docker->list_containers("app=x=1", true); });
  ASSERT_TRUE(labelled) << labelled.error().text;
  ASSERT_EQ(labelled->size(), 1u);
  EXPECT_EQ(labelled->front().names, (std::vector<std::string>{"/web"}));
  EXPECT_EQ(labelled->front().image_id, images->front().id);

  // The 204 a removal gets is accepted before handle_response runs, so no problem line may be
  // logged for it.
  updater::log::CaptureLog log;
  EXPECT_EQ(text(run<void>([&] { return docker->remove_container("web", true); })), "success");
  EXPECT_FALSE(log.contains("Problem received from container runtime"));
  const auto unknown = run<void>([&] { return docker->remove_container("web", true); });
  ASSERT_FALSE(unknown);
  // The error text is the engine's raw JSON body, which escapes its quotes, hence the backslashes.
  EXPECT_NE(unknown.error().text.find("no container with name or ID \\\"web\\\" found"), std::string::npos)
      << unknown.error().text;
  EXPECT_EQ(text(run<void>([&] { return docker->remove_container("db", true); })), "success");
  // Pruning runs after both containers are gone, so the imported image is unused and the final
  // list is expected to be empty.
  EXPECT_EQ(text(run<void>([&] { return docker->delete_unreferenced_volumes(); })), "success");
  EXPECT_EQ(text(run<void>([&] { return docker->delete_unused_images(); })), "success");
  auto left = run<Images>([&] { return docker->list_images(); });
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

}  // namespace

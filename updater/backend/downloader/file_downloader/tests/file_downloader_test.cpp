/*
 * Exercises FileDownloader against a scripted HTTPS server, run as a child process, that answers
 * each connection from a JSON script and records each request as one JSON line. The suite starts
 * one server and one PKI for all its tests. Each test rewrites the script, notes how many requests
 * are already recorded, and checks only the ones its own load added, reading their Range and
 * Authorization headers. Fixture downloaders get a wait that records each pause instead of
 * sleeping. The cases cover resuming and restarting, failures that leave the temporary file as it
 * was, cancellation through asio, and a temporary file renamed while a load waits for its lock.
 */
#include "updater/backend/downloader/file_downloader/file_downloader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/script_files.h"
#include "testing/temp_dir.h"
#include "updater/backend/encoding/base64.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/registry_client.h"

namespace {

using downloader::file_downloader::FileDownloader;
using downloader::file_downloader::LoadError;

// What a registry never does, scripted per connection.
class ScriptedServer {
 public:
  // The script is written before the process starts, so the file named by --script exists from the
  // server's first moment; until a test sets its own, each connection gets a 404.
  explicit ScriptedServer(const updater::backend_testing::BackendPki& pki) {
    setScript(nlohmann::json::array({{{"status", 404}}}));
    process_ = std::make_unique<edge_testing::ChildProcess>(
        SCRIPTED_HTTPS_SERVER,
        std::vector<std::string>{"--cert", pki.file("registry.cert.pem"), "--key", pki.file("registry.key.pem"),
                                 "--port-file", dir_.file("port"), "--script", dir_.file("script.json"), "--record",
                                 dir_.file("requests.jsonl")},
        std::map<std::string, std::string>{}, dir_.file("output"));
    // The extraction fails while the port file is missing or has no number yet, so this polls for
    // up to 20 s until the server has written its port.
    if (!edge_testing::eventually([&] { return std::ifstream(dir_.file("port")) >> port_ ? true : false; },
                                  std::chrono::seconds(20))) {
      // The server's own output is put in the message, since it is the only clue to why the start
      // failed.
      throw std::runtime_error("scripted server did not start: " + edge_testing::readFile(dir_.file("output")));
    }
  }
  // The server is stopped with SIGTERM, and the destructor waits up to 5 s for it to exit.
  ~ScriptedServer() {
    process_->signal(SIGTERM);
    process_->waitForExit(std::chrono::seconds(5));
  }
  // A changed script starts the connection count anew.
  void setScript(const nlohmann::json& answers) {
    // The script is replaced atomically, so the server never reads a half-written script between
    // two connections.
    edge_testing::writeFileAtomically(dir_.file("script.json"), answers.dump());
  }
  // A "hold" answer's cut body is out and the connection is held open.
  bool held() const { return std::filesystem::exists(dir_.file("requests.jsonl.held")); }
  // Clearing the marker first keeps a marker left by an earlier hold from making held() true
  // before the new hold happens.
  void clearHeld() const { std::filesystem::remove(dir_.file("requests.jsonl.held")); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/v2/r/blobs/sha256:ab"; }
  // The Range header of every request so far ("" when none).
  std::vector<std::string> ranges() const {
    // Each recorded line is one request, so the result's index matches the request's position in
    // the record, across all scripts so far.
    std::vector<std::string> result;
    for (const auto& line : edge_testing::readLines(dir_.file("requests.jsonl"))) {
      std::string range;
      const auto request = nlohmann::json::parse(line);
      for (const auto& header : request["headers"]) {
        // If a request has more than one Range header, the last one wins.
        if (header[0] == "Range") range = header[1];
      }
      // An empty string is pushed even when there is no Range header, so that positions stay
      // aligned with the requests.
      result.push_back(range);
    }
    return result;
  }
  // Returns the first Authorization header of the request at zero-based position `request` in the
  // record, or "" when the record is shorter or that request has none.
  std::string authorization(std::size_t request) const {
    const auto lines = edge_testing::readLines(dir_.file("requests.jsonl"));
    if (request < lines.size()) {
      const auto recorded = nlohmann::json::parse(lines[request]);
      for (const auto& header : recorded["headers"]) {
        if (header[0] == "Authorization") return header[1];
      }
    }
    return "";
  }

 private:
  edge_testing::TempDir dir_{"scripted"};
  std::unique_ptr<edge_testing::ChildProcess> process_;
  // The port stays 0 until the constructor reads it from the port file.
  int port_ = 0;
};

// Byte i is (i*7+3)%251: byte 0 is 3, byte 1 is 10, byte 36 is 4. The pattern repeats every 251
// bytes, so a body shifted by any other amount differs from the resource.
std::string resource() {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 7 + 3) % 251);
  return bytes;
}

// Content-Length is always appended from the body's real size, after any headers passed in. The
// body is carried in base64 inside the JSON script.
nlohmann::json ok(const std::string& body, long status = 200, nlohmann::json headers = nlohmann::json::array()) {
  headers.push_back({"Content-Length", std::to_string(body.size())});
  return {{"status", status}, {"headers", headers}, {"body_b64", updater::encoding::encode_base64(body)}};
}

// For from=400 and a 1000-byte whole, this gives a 206 with the last 600 bytes, "Content-Range:
// bytes 400-999/1000" and "Content-Length: 600".
nlohmann::json partial(std::size_t from, const std::string& whole) {
  return ok(whole.substr(from), 206,
            {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(whole.size() - 1) + "/" +
                                   std::to_string(whole.size())}});
}

// These are shared by every test in the suite: created in SetUpTestSuite and deleted in reverse
// order in TearDownTestSuite.
updater::backend_testing::BackendPki* pki = nullptr;
ScriptedServer* server = nullptr;

class FileDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki = new updater::backend_testing::BackendPki();
    server = new ScriptedServer(*pki);
  }
  static void TearDownTestSuite() {
    delete server;
    delete pki;
  }
  // This is set again for each test, because the client from registryClient takes its trust from
  // the HSM store this variable names.
  void SetUp() override { setenv("HSM_STORE_DIR", pki->dir().path().c_str(), 1); }

  // Each downloader gets retry_wait_secs 3 and retries 10. Its wait only appends the requested
  // pause to waits_ and returns at once, so retries cost no time and the pauses can be counted.
  FileDownloader downloader() {
    FileDownloader d{server->url(), dir_.path() / "layer.tar", updater::backend_testing::registryClient(), "tok", 3,
                     10, {}};
    d.wait = [this](std::chrono::seconds wait, const std::atomic<bool>&) { waits_.push_back(wait); };
    return d;
  }
  // Creates or truncates layer.tar.tmp and writes exactly these bytes into it.
  void writeTemp(const std::string& bytes) { std::ofstream(dir_.file("layer.tar.tmp"), std::ios::binary) << bytes; }
  std::string target() const { return edge_testing::readFile(dir_.file("layer.tar")); }
  std::string temp() const { return edge_testing::readFile(dir_.file("layer.tar.tmp")); }

  edge_testing::TempDir dir_{"fdl"};
  std::vector<std::chrono::seconds> waits_;
};

TEST_F(FileDownload, ResumesRestartsAndFinishesWithExactlyTheResource) {
  const std::string whole = resource();
  struct Case {
    const char* name;
    std::string temp;  // the temporary file at the start
    nlohmann::json answers;
    // These are the Range headers this load sends, in order, with "" for a request without one.
    // pauses is the number of calls to the wait.
    std::vector<std::string> ranges;
    std::size_t pauses;
  };
  const std::string cut300 = "bytes 0-999/1000";
  // Example: "416 empties and restarts at once" starts with 1200 bytes, more than the 1000 the 416
  // announces. The load therefore empties the file and asks again with no Range and no pause. In
  // "wrong Content-Range", a 206 that starts at 100 instead of 500 makes the next request go
  // without a Range, again with no pause.
  const Case cases[] = {
      {"no temporary file", "", {ok(whole)}, {""}, 0},
      {"resume from the file's length", whole.substr(0, 400), {partial(400, whole)}, {"bytes=400-"}, 0},
      {"body cut after 300 bytes",
       "",
       {{{"status", 200}, {"headers", {{"Content-Length", "1000"}}}, {"body_b64", updater::encoding::encode_base64(whole)}, {"send", 300}},
        partial(300, whole)},
       {"", "bytes=300-"},
       1},
      {"416 empties and restarts at once",
       std::string(1200, 'x'),
       {{{"status", 416}, {"headers", {{"Content-Range", "bytes */1000"}, {"Content-Length", "0"}}}}, ok(whole)},
       {"bytes=1200-", ""},
       0},
      {"416 naming the file's length finishes", whole, {{{"status", 416}, {"headers", {{"Content-Range", "bytes */1000"}, {"Content-Length", "0"}}}}}, {"bytes=1000-"}, 0},
      {"server ignores Range", whole.substr(0, 500), {ok(whole)}, {"bytes=500-"}, 0},
      {"wrong Content-Range", whole.substr(0, 500),
       {ok(whole.substr(100), 206, {{"Content-Range", "bytes 100-999/1000"}}), ok(whole)},
       {"bytes=500-", ""},
       0},
      {"missing Content-Range", whole.substr(0, 500), {ok(whole.substr(500), 206), ok(whole)}, {"bytes=500-", ""}, 0},
      {"404 then success: emptied only by the 200", whole.substr(0, 500),
       {{{"status", 404}, {"headers", {{"Content-Length", "0"}}}}, ok(whole)},
       {"bytes=500-", ""},
       0},
      {"503 then resume", whole.substr(0, 500),
       {{{"status", 503}, {"headers", {{"Content-Length", "0"}}}}, partial(500, whole)},
       {"bytes=500-", "bytes=500-"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.file("layer.tar.tmp"));
    // An older target is in place for each case, so the check below shows that the finished file
    // replaces it.
    std::ofstream(dir_.file("layer.tar")) << "an older file";
    if (!c.temp.empty()) writeTemp(c.temp);
    server->setScript(c.answers);
    waits_.clear();
    std::filesystem::remove(dir_.file("../requests.jsonl"));
    const std::atomic<bool> cancelled{false};
    // The record file grows across cases, so only the entries after this count belong to this
    // case's load.
    const auto before = server->ranges().size();
    auto loaded = downloader().load_blocking(cancelled);
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_TRUE(target() == whole) << target().size() << " bytes";
    EXPECT_FALSE(std::filesystem::exists(dir_.file("layer.tar.tmp")));
    const auto ranges = server->ranges();
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end()), c.ranges);
    EXPECT_EQ(waits_.size(), c.pauses);
    // The first request of this load carries the token as a Bearer credential.
    EXPECT_EQ(server->authorization(before), "Bearer tok");
  }
}

TEST_F(FileDownload, FailuresKeepWhatWasFetched) {
  const std::string whole = resource();
  const std::atomic<bool> cancelled{false};

  // 503 on every pass: 14 passes, then UnexpectedError; the file is kept.
  writeTemp(whole.substr(0, 200));
  // A one-answer script serves every connection, as the 14 recorded requests show. The load is
  // expected to make 14 passes with 13 pauses between them, the first being retry_wait_secs.
  server->setScript({{{"status", 503}, {"headers", {{"Content-Length", "0"}}}}});
  auto before = server->ranges().size();
  auto failed = downloader().load_blocking(cancelled);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (LoadError{LoadError::Kind::UnexpectedError,
                                       "Unexpected error: download not finished after 14 passes"}));
  EXPECT_EQ(server->ranges().size() - before, 14u);
  EXPECT_EQ(waits_.size(), 13u);
  EXPECT_EQ(waits_.front(), std::chrono::seconds(3));
  // No 2xx answer ever came, so the 200 bytes fetched earlier are untouched.
  EXPECT_EQ(temp(), whole.substr(0, 200));

  // A resumed request answered 401 (an expired token) costs nothing.
  server->setScript({{{"status", 401}, {"headers", {{"Content-Length", "0"}}}}});
  EXPECT_FALSE(downloader().load_blocking(cancelled));
  EXPECT_EQ(temp(), whole.substr(0, 200));

  // No Content-Length.
  server->setScript({{{"status", 200}, {"body_b64", updater::encoding::encode_base64(whole)}}});
  // Even though the status is 200, an answer without Content-Length fails the load before the
  // temporary file is emptied.
  auto noLength = downloader().load_blocking(cancelled);
  ASSERT_FALSE(noLength);
  EXPECT_EQ(noLength.error().text, "Unexpected error: No content length header in response");
  EXPECT_EQ(temp(), whole.substr(0, 200));
}

TEST_F(FileDownload, TheRealPauseIsThreeSeconds) {
  const std::string whole = resource();
  // This test uses the real sleep: one 503 and then the body must take at least retry_wait_secs,
  // which is 3 s.
  server->setScript({{{"status", 503}, {"headers", {{"Content-Length", "0"}}}}, ok(whole)});
  auto d = downloader();
  d.wait = downloader::file_downloader::sleep_for_retry;
  const std::atomic<bool> cancelled{false};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(d.load_blocking(cancelled));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(target(), whole);
}

// A load on an io_context thread of its own that the test cancels as the
// engine does: the awaiting task stops, the job sees its flag.
struct CancellableLoad {
  CancellableLoad(const FileDownloader& loader, boost::asio::thread_pool& pool) {
    // The handler is bound to the signal's slot. A coroutine ended by the cancellation completes
    // with an exception and sets `aborted`; otherwise its outcome is stored.
    auto ended = [this](std::exception_ptr error, auto outcome) {
      if (error) {
        aborted = true;
      } else {
        result = std::move(outcome);
      }
    };
    boost::asio::co_spawn(io, loader.load(pool), boost::asio::bind_cancellation_slot(signal.slot(), ended));
    // The io_context runs on this thread until the coroutine completes, then run() returns and the
    // thread ends.
    runner = std::thread([this] { io.run(); });
  }
  // Joining here keeps the runner thread from outliving the io_context and the signal it uses.
  ~CancellableLoad() { join(); }
  // The signal is emitted from a handler posted to io, so it fires on the thread that runs the
  // coroutine.
  void cancel() { boost::asio::post(io, [this] { signal.emit(boost::asio::cancellation_type::terminal); }); }
  void join() {
    if (runner.joinable()) runner.join();
  }

  boost::asio::io_context io;
  boost::asio::cancellation_signal signal;
  std::optional<tl::expected<void, LoadError>> result;
  bool aborted = false;  // ended by the cancellation, without a result
  std::thread runner;
};

TEST_F(FileDownload, ACancelledLoadAndItsSuccessorEndWithExactlyTheResource) {
  // A large body sent slowly would need a throttled server; cutting the body
  // and cancelling during the pause shows the same: the abandoned load stops,
  // and the next one takes the lock and resumes from the file's length.
  const std::string whole = resource();
  // The first connection sends 600 of the 1000 bytes and stops. The second connection serves the
  // rest as a 206 from 600.
  server->setScript({{{"status", 200}, {"headers", {{"Content-Length", "1000"}}},
                      {"body_b64", updater::encoding::encode_base64(whole)}, {"send", 600}},
                     partial(600, whole)});
  boost::asio::thread_pool pool(2);
  auto first = downloader();
  std::atomic<bool> paused{false};
  // The wait marks the pause and then spins until the flag that load passes to load_blocking turns
  // true. The first load therefore sits in its pause with 600 bytes written.
  first.wait = [&](std::chrono::seconds, const std::atomic<bool>& cancelled) {
    paused = true;
    while (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  CancellableLoad load(first, pool);
  ASSERT_TRUE(edge_testing::eventually([&] { return paused.load(); }, std::chrono::seconds(20)));
  load.cancel();
  // Joining the runner returns once the awaiting coroutine has ended. The blocking job on the pool
  // may still be running.
  load.join();
  const std::atomic<bool> notCancelled{false};
  // The second load runs on this thread. It is expected to wait for the abandoned job's lock and
  // then take the rest from the file's length.
  auto second = downloader().load_blocking(notCancelled);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(target(), whole);
  // Waits for the abandoned blocking job to end before the pool is destroyed.
  pool.join();
}

TEST_F(FileDownload, ALoadCancelledInTheMiddleOfABodyAndRestartedAtOnceEndsWithExactlyTheResource) {
  const std::string whole = resource();
  server->clearHeld();
  // The first connection sends 600 bytes and is then held open. The next connection gets a plain
  // 200, which is taken as the whole body from 0 whatever the temporary file holds.
  server->setScript({{{"status", 200}, {"headers", {{"Content-Length", "1000"}}},
                      {"body_b64", updater::encoding::encode_base64(whole)}, {"send", 600}, {"hold", true}},
                     ok(whole)});
  boost::asio::thread_pool pool(2);
  auto first = downloader();
  CancellableLoad load(first, pool);
  // The first load is inside the body: the server holds the connection.
  ASSERT_TRUE(edge_testing::eventually([&] { return server->held(); }, std::chrono::seconds(20)));
  load.cancel();
  // At once, without waiting for the abandoned transfer to end.
  const std::atomic<bool> notCancelled{false};
  // The second load starts right after the cancel, while the abandoned transfer may still hold the
  // lock.
  auto second = downloader().load_blocking(notCancelled);
  load.join();
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(target(), whole);
  // The cancelled load gives up: no outcome of the abandoned transfer.
  EXPECT_TRUE(load.aborted);
  EXPECT_FALSE(load.result.has_value());
  pool.join();
}

// Descriptors of this process open on the path.
int openDescriptors(const std::string& path) {
  // Counts entries under /proc/self/fd whose link target equals the path exactly. A link that
  // cannot be read gives an empty path and is not counted.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == path) ++count;
  }
  return count;
}

TEST_F(FileDownload, ATemporaryFileRenamedWhileWaitingForTheLockIsOpenedAnew) {
  const std::string whole = resource();
  server->setScript(nlohmann::json::array({ok(whole)}));
  // Another load holds the lock on a temporary file with 400 bytes.
  writeTemp(whole.substr(0, 400));
  // The test opens the temporary file itself and locks it exclusively, standing in for a load that
  // is still running.
  const int held = ::open(dir_.file("layer.tar.tmp").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto before = server->ranges().size();
  std::optional<tl::expected<void, LoadError>> result;
  std::thread loader([&] {
    const std::atomic<bool> cancelled{false};
    result = downloader().load_blocking(cancelled);
  });
  // The waiting load has the file open; then the holder renames it away and
  // lets go, as a finishing load does.
  ASSERT_TRUE(edge_testing::eventually([&] { return openDescriptors(dir_.file("layer.tar.tmp")) == 2; },
                                       std::chrono::seconds(20)));
  // Two descriptors mean the loader has opened the file and is blocked in flock. Renaming the file
  // and then closing the descriptor releases the lock the way a finishing load does. The loader
  // must notice that the path no longer names its file and open a new, empty one.
  std::filesystem::rename(dir_.file("layer.tar.tmp"), dir_.file("renamed"));
  ::close(held);
  loader.join();
  const auto ranges = server->ranges();
  ASSERT_TRUE(result && *result) << (result ? result->error().text : "no result");
  EXPECT_EQ(target(), whole);
  EXPECT_EQ(edge_testing::readFile(dir_.file("renamed")), whole.substr(0, 400));
  // The new temporary file is empty: no Range.
  EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end()),
            std::vector<std::string>{""});
}

}  // namespace

// Fetches one URL into one file, surviving broken connections and restarts:
// the bytes go into "<path>.tmp" beside the target, a new connection goes on
// with a range request from that file's length, and only a whole body is
// renamed to the target. Checks lengths, not content (the caller checks the
// digest).
//
// One writer per temporary file: a load holds an exclusive flock on it from
// opening to the rename, so a load started while an abandoned one still runs
// waits for it. The file is emptied only when a 2xx answer brings the body
// from 0 (or by the 416 rule), never when a request is sent: a resumed request
// that fails (an expired token, a 404) costs nothing of what was fetched.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <tl/expected.hpp>

#include "updater/backend/http_client/http_client.h"

namespace downloader::file_downloader {

// How load ends when it fails.
struct LoadError {
  enum class Kind { WriteError, UnexpectedError };
  Kind kind;
  std::string text;  // the pass's display text ("Write error: ...", "Unexpected error: ...")
  friend bool operator==(const LoadError&, const LoadError&) = default;
};

// The pause before a reconnection; returns early when cancelled.
using RetryWait = std::function<void(std::chrono::seconds, const std::atomic<bool>& cancelled)>;

// Sleeps in short steps, so that a cancelled load ends soon.
void sleep_for_retry(std::chrono::seconds wait, const std::atomic<bool>& cancelled);

struct FileDownloader {
  std::string url;
  std::filesystem::path path;
  updater::http_client::HttpClient client;
  std::optional<std::string> token;
  std::uint64_t retry_wait_secs = 3;
  std::uint32_t retries = 10;
  RetryWait wait = sleep_for_retry;

  // "<path>.tmp"
  std::filesystem::path temporary_path() const;

  // Runs on the calling thread; ends soon after *cancelled turns true (with
  // UnexpectedError "cancelled").
  tl::expected<void, LoadError> load_blocking(const std::atomic<bool>& cancelled) const;
  // load_blocking on the blocking-job pool.
  boost::asio::awaitable<tl::expected<void, LoadError>> load(boost::asio::thread_pool& blocking_pool) const;
};

}  // namespace downloader::file_downloader

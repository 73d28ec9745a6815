/*
 * Downloads a URL into a file, resuming through a locked ".tmp" file beside it. load_blocking
 * opens and locks the temporary file, and its length becomes the first Range offset. Each pass
 * sends one GET through a BodyWriter, which decides at the head whether to append, start over from
 * zero, or drop the body. The loop then picks the next offset, and whether to pause, from the
 * status and from what was written. After a complete body, the temporary file is renamed to path.
 * load runs the whole blocking job on a thread pool.
 */
#include "updater/backend/downloader/file_downloader/file_downloader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "updater/backend/blocking/run_blocking.h"
#include "updater/backend/http_client/status.h"
#include "updater/common/log/log.h"
#include "updater/common/url/shown_url.h"

namespace downloader::file_downloader {
namespace {

constexpr const char* kTarget = "downloader::file_downloader";
// Writes smaller than this are gathered in memory, and each flush makes one write call.
constexpr std::size_t kBufferSize = 64 * 1024;

using updater::http_client::Response;

// Reads errno right away, so this must be called directly after the failing system call.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The kind, and the same "Write error: " prefix that errors::Error::display would add.
LoadError writeError(const std::string& text) { return {LoadError::Kind::WriteError, "Write error: " + text}; }
LoadError unexpected(const std::string& text) { return {LoadError::Kind::UnexpectedError, "Unexpected error: " + text}; }

// The temporary file, locked: its descriptor and the bytes it holds.
class TempFile {
 public:
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);  // also releases the lock
  }
  // Opens (creating) and locks the file; waits for another load's lock. A
  // file that was renamed or replaced while we waited is opened anew.
  tl::expected<void, std::string> open(const std::filesystem::path& path, const std::atomic<bool>& cancelled) {
    for (;;) {
      // With O_APPEND, every write goes to the end of the file, and that end is what length_
      // tracks.
      fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      if (fd_ < 0) return tl::unexpected(systemError("cannot open " + path.string()));
      // The non-blocking lock is polled every 20 ms, so a cancellation is noticed while another
      // load holds the file.
      while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return tl::unexpected(systemError("cannot lock " + path.string()));
        if (cancelled) return tl::unexpected(std::string("cancelled"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      struct stat held {};
      struct stat named {};
      // Checks that the path still names the inode we locked. If another load renamed the file
      // away while we waited, the old descriptor is closed and the path is opened again.
      if (::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        // The bytes already in the file become the resume offset.
        length_ = static_cast<std::uint64_t>(held.st_size);
        return {};
      }
      ::close(fd_);
      fd_ = -1;
    }
  }
  std::uint64_t length() const { return length_; }
  bool truncate() {
    // Buffered bytes are written before the file is truncated, so none of them land after the cut.
    if (!flush() || ::ftruncate(fd_, 0) != 0) return false;
    length_ = 0;
    return true;
  }
  bool append(std::string_view bytes) {
    // Flushes first when the new bytes would overflow the buffer. Example: with 60 KiB buffered,
    // 10 KiB arriving flushes the 60 KiB and then buffers the 10 KiB.
    if (buffer_.size() + bytes.size() > kBufferSize && !flush()) return false;
    // A chunk of at least the buffer size skips the buffer and is written straight away.
    if (bytes.size() >= kBufferSize) return writeAll(bytes);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return true;
  }
  bool flush() {
    const bool ok = writeAll(std::string_view(buffer_.data(), buffer_.size()));
    buffer_.clear();
    return ok;
  }

 private:
  bool writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // A write that returns 0 counts as a failure, so the loop cannot spin forever.
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      length_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }
  int fd_ = -1;
  std::uint64_t length_ = 0;
  std::vector<char> buffer_;
};

std::optional<std::uint64_t> parseNumber(std::string_view text) {
  // At most 19 digits, because the largest such value, 9999999999999999999, still fits in 64 bits,
  // so the loop cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// "bytes START-END/LENGTH": the start.
std::optional<std::uint64_t> rangeStart(const std::optional<std::string>& contentRange) {
  if (!contentRange || !contentRange->starts_with("bytes ")) return std::nullopt;
  const auto dash = contentRange->find('-');
  if (dash == std::string::npos) return std::nullopt;
  // Example: "bytes 100-199/200" gives the text between position 6 and the dash, "100".
  return parseNumber(std::string_view(*contentRange).substr(6, dash - 6));
}

// "bytes */LENGTH" of a 416: the resource's length.
std::optional<std::uint64_t> unsatisfiedLength(const std::optional<std::string>& contentRange) {
  if (!contentRange || !contentRange->starts_with("bytes */")) return std::nullopt;
  return parseNumber(std::string_view(*contentRange).substr(8));
}

// Copies one answer's body into the file. Decides at the head whether the
// body continues the file (206 from the offset), replaces it (any other 2xx
// body from 0: the file is emptied then) or is no body of the resource.
class BodyWriter final : public updater::http_client::BodySink {
 public:
  BodyWriter(TempFile& file, std::uint64_t offset) : file_(file), offset_(offset) {}

  bool head(const Response& head) override {
    status_ = head.status;
    // Returns true so that the transfer goes on, but writing_ stays false and chunk drops the
    // body.
    if (head.status < 200 || head.status > 299) return true;  // judged by the caller, body dropped
    const auto length = head.header("Content-Length");
    contentLength_ = length ? parseNumber(*length) : std::nullopt;
    // A 2xx answer without a numeric Content-Length aborts the transfer; the caller reports the
    // missing header.
    if (!contentLength_) return false;
    const auto start = head.status == 206 ? rangeStart(head.header("Content-Range")) : std::optional<std::uint64_t>(0);
    // For a 206, an absent or unparsable Content-Range also differs from offset_, so it also leads
    // to a restart.
    if (start != offset_ && head.status == 206) {
      // A range that does not begin where we asked: drop it, start over.
      restart_ = true;
      return false;
    }
    // For any 2xx other than 206, start is 0 here. Example: we asked from offset 500, the server
    // answered 200, so the file is emptied and the whole body is written from the beginning.
    if (*start == 0 && file_.length() != 0 && !file_.truncate()) {
      // The body starts at 0: only now is the file emptied.
      writeFailed_ = true;
      return false;
    }
    offset_ = *start;
    writing_ = true;
    return true;
  }
  bool chunk(std::string_view bytes) override {
    if (!writing_) return true;
    if (!file_.append(bytes)) {
      writeFailed_ = true;
      return false;
    }
    received_ += bytes.size();
    return true;
  }

  long status() const { return status_; }
  bool writing() const { return writing_; }
  bool writeFailed() const { return writeFailed_; }
  bool restart() const { return restart_; }
  std::optional<std::uint64_t> contentLength() const { return contentLength_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t received() const { return received_; }

 private:
  TempFile& file_;
  std::uint64_t offset_;
  long status_ = 0;
  std::optional<std::uint64_t> contentLength_;
  bool writing_ = false;
  bool writeFailed_ = false;
  bool restart_ = false;
  std::uint64_t received_ = 0;
};

}  // namespace

// Sleeps in 50 ms steps, so a cancellation ends the wait within about 50 ms.
void sleep_for_retry(std::chrono::seconds wait, const std::atomic<bool>& cancelled) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!cancelled && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::filesystem::path FileDownloader::temporary_path() const {
  auto temporary = path;
  temporary += ".tmp";
  return temporary;
}

tl::expected<void, LoadError> FileDownloader::load_blocking(const std::atomic<bool>& cancelled) const {
  const auto temporary = temporary_path();
  UPD_DEBUG(kTarget, "Temporary file: {}", temporary.string());
  TempFile file;
  if (auto opened = file.open(temporary, cancelled); !opened) {
    if (cancelled) return tl::unexpected(unexpected("cancelled"));
    return tl::unexpected(writeError(opened.error()));
  }
  UPD_DEBUG(kTarget, "file created or exists and offset is {}", file.length());

  std::uint64_t offset = file.length();
  // retries + 4 passes in all; each later return, rename and the passes == 0 check depend on this
  // one count.
  const std::uint32_t passes = retries + 4;
  for (std::uint32_t pass = 0; pass < passes; ++pass) {
    if (cancelled) return tl::unexpected(unexpected("cancelled"));
    UPD_DEBUG(kTarget, "Download loop count {}", pass);
    UPD_DEBUG(kTarget, "Connect state");
    updater::http_client::Request request{"GET", url, {}, {}};
    // The offset is sent only when it is nonzero, so a fresh download makes a plain GET.
    if (offset != 0) request.header("Range", "bytes=" + std::to_string(offset) + "-");
    if (token) request.header("Authorization", "Bearer " + *token, true);
    UPD_DEBUG(kTarget, "Request to GET {}", updater::url::shown(url));

    BodyWriter writer(file, offset);
    auto response = client.send(request, writer, &cancelled);
    bool pause = true;
    // Checked before the response, so a cancelled transfer is reported as cancelled and not as a
    // failed response.
    if (cancelled) return tl::unexpected(unexpected("cancelled"));
    if (!response) {
      UPD_ERROR(kTarget, "Error connecting: '{}'", response.error().message());
    } else if (writer.writeFailed()) {
      auto error = writeError(systemError("cannot write " + temporary.string()));
      UPD_DEBUG(kTarget, "{}", error.text);
      return tl::unexpected(error);
    } else if (response->status >= 500 && response->status <= 599) {
      // Retried from the same offset after the pause.
    } else if (response->status >= 400 && response->status <= 499) {
      UPD_DEBUG(kTarget, "Request error: {}", updater::http_client::statusError(response->status, url).message());
      if (response->status == 416) {
        const auto whole = unsatisfiedLength(response->header("Content-Range"));
        // A 416 whose stated length equals the nonzero file length means the file is complete, so
        // it goes straight on to the rename.
        if (whole && *whole == file.length() && *whole != 0) {
          // The file already holds the whole resource (killed before the rename).
          UPD_DEBUG(kTarget, "Downloaded {} from {} bytes", file.length(), *whole);
          break;
        }
        // Any other 416 empties the file, so that the next pass can start from 0.
        if (!file.truncate()) return tl::unexpected(writeError(systemError("cannot empty " + temporary.string())));
      }
      // Every 4xx restarts from offset 0 without a pause, and uses up one of the passes.
      offset = 0;
      pause = false;
    } else if (writer.restart()) {
      UPD_ERROR(kTarget, "Content-Range does not begin at {}; starting over", offset);
      offset = 0;
      pause = false;
    } else if (!writer.contentLength()) {
      auto error = unexpected("No content length header in response");
      UPD_DEBUG(kTarget, "{}", error.text);
      return tl::unexpected(error);
    } else {
      UPD_DEBUG(kTarget, "Download state");
      if (!file.flush()) return tl::unexpected(writeError(systemError("cannot write " + temporary.string())));
      const std::uint64_t start = writer.offset();
      const std::uint64_t length = *writer.contentLength();
      // The body is complete when it matches Content-Length. The file then holds start + received
      // bytes.
      if (writer.received() == length) {
        UPD_DEBUG(kTarget, "Downloaded {} from {} bytes", start + writer.received(), start + length);
        break;
      }
      if (response->read_error) {
        UPD_ERROR(kTarget, "while read response: {}", *response->read_error);
      } else {
        UPD_ERROR(kTarget, "EOF but not complete: expected {}, completed {} bytes", length, writer.received());
      }
      UPD_ERROR(kTarget, "Error downloading at offset {} from total {} bytes", start + writer.received(),
                start + length);
      // Resumes after what this pass wrote. Example: a 206 from 1000 with length 4000 that broke
      // after 2500 leads to the next Range request "bytes=3500-".
      offset = start + writer.received();
    }
    // Reached only without a break, so the last pass that does not finish returns an error here
    // instead of pausing.
    if (pass + 1 == passes) {
      return tl::unexpected(unexpected("download not finished after " + std::to_string(passes) + " passes"));
    }
    if (pause) {
      UPD_DEBUG(kTarget, "Retry waiting {} secs", retry_wait_secs);
      wait(std::chrono::seconds(retry_wait_secs), cancelled);
    }
    UPD_DEBUG(kTarget, "next_state = Connect({})", offset);
  }
  // The loop ends only through a break on success or through the return above; this line covers a
  // count of zero passes, where the loop never ran.
  if (passes == 0) return tl::unexpected(unexpected("download not finished after 0 passes"));
  std::error_code error;
  // Renames only after a finished body; a kill before this point leaves the complete .tmp file,
  // which the 416 check above accepts.
  std::filesystem::rename(temporary, path, error);
  if (error) return tl::unexpected(writeError("cannot rename " + temporary.string() + ": " + error.message()));
  return {};
}

boost::asio::awaitable<tl::expected<void, LoadError>> FileDownloader::load(boost::asio::thread_pool& blocking_pool) const {
  // Captures a copy of the downloader by value, so the job does not depend on this object staying
  // alive while it runs on the pool.
  auto job = [self = *this](const std::atomic<bool>& cancelled) { return self.load_blocking(cancelled); };
  auto result = co_await updater::blocking::run_blocking<tl::expected<void, LoadError>>(blocking_pool, std::move(job));
  co_return result;
}

}  // namespace downloader::file_downloader

#include "platform/ara_log/src/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ara::log {
namespace {

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void LineWriter::Write(std::string line, bool urgent) {
  if (forked_.load(std::memory_order_relaxed)) {
    writeAll(fd_, line.data(), line.size());
    return;
  }
  {
    std::unique_lock lock(mu_);
    if (!stopped_ && !urgent) {
      if (!started_) StartLocked();
      // A full queue holds the caller back; a stop at exit lets it through.
      room_.wait(lock, [this] { return stopped_ || queue_.size() < kMaxQueuedBytes; });
      if (!stopped_) {
        const bool wasEmpty = queue_.empty();
        queue_.append(line);
        if (wasEmpty) work_.notify_one();
        return;
      }
    }
  }
  // Urgent, or no writer any more: written now, after what was queued.
  std::lock_guard write(writeMu_);
  Drain(line);
}

void LineWriter::Drain(const std::string& extra) {
  std::string batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
  }
  room_.notify_all();
  batch.append(extra);
  if (!batch.empty()) writeAll(fd_, batch.data(), batch.size());
}

void LineWriter::StartLocked() {
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

void LineWriter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    if (stopped_) return;
    // Lines arriving shortly after the first join its batch; a queue half
    // full is written at once so that callers rarely wait for room.
    work_.wait_for(lock, kMaxDelay, [this] { return stopped_ || queue_.size() >= kMaxQueuedBytes / 2; });
    if (stopped_) return;
    lock.unlock();
    {
      std::lock_guard write(writeMu_);
      Drain({});
    }
    lock.lock();
  }
}

void LineWriter::Stop() {
  // The parent writes what it queued before the fork.
  if (forked_.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  work_.notify_all();
  room_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard write(writeMu_);
  Drain({});
}

}  // namespace ara::log

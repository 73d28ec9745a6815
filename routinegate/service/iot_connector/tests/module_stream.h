// Plays a module on one bidirectional call of the diagnostics service: a
// reader thread collects what the service writes, so tests can wait for the
// next message with a time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <grpcpp/grpcpp.h>

namespace iot_connector::testing {

template <typename Write, typename Read>
class ModuleStream {
 public:
  using Opener = std::function<std::unique_ptr<grpc::ClientReaderWriter<Write, Read>>(grpc::ClientContext*)>;

  explicit ModuleStream(const Opener& open) : stream_(open(&context_)) {
    reader_ = std::thread([this] {
      Read msg;
      while (stream_->Read(&msg)) {
        std::lock_guard lock(mutex_);
        inbox_.push_back(msg);
        cv_.notify_all();
      }
      std::lock_guard lock(mutex_);
      ended_ = true;
      cv_.notify_all();
    });
  }

  ~ModuleStream() {
    if (!finished_) {
      context_.TryCancel();
      reader_.join();
      stream_->Finish();
    }
  }

  bool write(const Write& msg) { return stream_->Write(msg); }

  std::optional<Read> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return !inbox_.empty() || ended_; });
    if (inbox_.empty()) return std::nullopt;
    Read msg = std::move(inbox_.front());
    inbox_.pop_front();
    return msg;
  }

  // Waits until the service ends the call and returns its status.
  grpc::Status finish() {
    reader_.join();
    finished_ = true;
    return stream_->Finish();
  }

  // Closes the module's side and ends the call.
  grpc::Status close() {
    stream_->WritesDone();
    return finish();
  }

  // Drops the call as a module that goes away would.
  void drop() {
    context_.TryCancel();
    finish();
  }

 private:
  grpc::ClientContext context_;
  std::unique_ptr<grpc::ClientReaderWriter<Write, Read>> stream_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Read> inbox_;
  bool ended_ = false;
  bool finished_ = false;
};

}  // namespace iot_connector::testing

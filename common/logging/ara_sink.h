// spdlog sink that writes every record to ara::log through its own context
// table.
#pragma once

#include <string>
#include <utility>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include "common/logging/ara_context_table.h"

namespace spdlog::sinks {

template <typename Mutex>
class ara_sink : public base_sink<Mutex> {
 public:
  explicit ara_sink(std::string contextName) : contexts_(std::move(contextName)) {}

 protected:
  // Called with the base sink's mutex held, which also guards the table.
  void sink_it_(const details::log_msg& msg) override {
    memory_buf_t formatted;
    this->formatter_->format(msg, formatted);
    contexts_.write(static_cast<int>(msg.level), std::string_view(formatted.data(), formatted.size()));
  }

  void flush_() override {}

 private:
  logging::AraContextTable contexts_;
};

}  // namespace spdlog::sinks

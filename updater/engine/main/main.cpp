// The updater program: settings, logging to ara::log, the task runtime, and
// the engine's start run to completion on it.
#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <source_location>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "updater/common/error/error.h"
#include "updater/common/log/log.h"
#include "updater/engine/aralog/filter.h"
#include "updater/engine/aralog/log_adapter.h"
#include "updater/engine/config/merged_settings.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/runtime/panic.h"
#include "updater/engine/runtime/runtime.h"
#include "updater/engine/start/init0.h"

namespace {

constexpr const char* kTarget = "updater";

// Exceptions that escape a runtime task are recorded by the runtime itself;
// this covers every other thread and the start's own frame.
[[noreturn]] void terminateWithPanicRecord() {
  const std::exception_ptr current = std::current_exception();
  updater::runtime::logPanic(current ? updater::runtime::panicMessage(current) : "Box<Any>",
                             std::source_location::current());
  updater::runtime::endProgram();
}

}  // namespace

// GCC 12 reports the start's coroutine frame as freed by a delete that does
// not match its allocation; both are Asio's own frame operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
int main(int argc, char** argv) {
  // gRPC's, the SDK's and the runtime's threads would each get an allocator
  // arena of their own; the updater mostly idles, and two arenas keep its
  // resident memory close to what it uses.
  mallopt(M_ARENA_MAX, 2);
  std::signal(SIGPIPE, SIG_IGN);
  std::set_terminate(terminateWithPanicRecord);

  auto settings = updater::config::get_merged_settings(argc, argv);
  if (!settings) {
    std::cerr << "Configuration Error: " << settings.error().message() << '\n';
    return 0;
  }

  aralog::LogAdapter::init(aralog::Filter::parse(settings->log_level, std::cerr), "UPDT", "IOT Updater");
  UPD_INFO(kTarget, "Vantor Version: 3.5.9 ({}-{})", "KORU1", "QXSW5.0");

  // Declared before the runtime: the tasks the runtime drops still refer to
  // them, and their ends, after the runtime's, wait for gRPC to end the calls
  // of the dropped streams and free what those left here, on the main thread.
  connectors::grpc::Transport healthTransport;
  connectors::grpc::Transport connectorTransport;
  std::optional<updater::Result<void>> outcome;
  {
    updater::runtime::Runtime runtime;
    updater::states::init0::StartOptions options;
    options.init.blocking_pool = &runtime.blockingPool();
    options.cycle.connect.blockingPool = &runtime.blockingPool();
    const updater::states::init0::Transports transports{healthTransport, connectorTransport};
    boost::asio::co_spawn(runtime.context(), updater::states::init0::start(std::move(*settings), transports, options),
                          [&outcome, &runtime](const std::exception_ptr& error, updater::Result<void> result) {
                            if (error) {
                              updater::runtime::logPanic(updater::runtime::panicMessage(error),
                                                         std::source_location::current());
                              updater::runtime::endProgram();
                            }
                            outcome = std::move(result);
                            // The health client and the signal watcher never end by themselves.
                            runtime.context().stop();
                          });
    runtime.context().run();
  }
  if (outcome && !*outcome) {
    if (outcome->error().isFatal()) updater::runtime::fatal(fmt::format("{}", outcome->error()));
    UPD_ERROR(kTarget, "Failed to start: {}", outcome->error());
  }
  return 0;
}
#pragma GCC diagnostic pop

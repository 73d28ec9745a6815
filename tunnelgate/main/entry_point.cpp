#include "tunnelgate/main/entry_point.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "common/logging/process_logger.h"
#include "common/logging/spdlog_logger.h"
#include "common/process/ready_notifier.h"
#include "tunnelgate/main/option_parser.h"
#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

namespace {

using namespace std::chrono_literals;

// The layer takes descriptor 0 for "no descriptor": a client socket must
// never get it, nor 1 or 2, which would mix client bytes into the output.
void keep_standard_descriptors_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void set_up_logging(int level) {
  // spdlog holds one process logger; an entry into a process that has one
  // already (tests) keeps it and only sets the level.
  if (!Logging::CurrentLogger()) {
    std::shared_ptr<logging::Logger> logger = std::make_shared<logging::SpdLogLogger>("HTTP");
    Logging::SetLogger(logger);
  }
  Logging::SetLogLevel(static_cast<logging::LogLevel>(level));
}

void write_banner() {
  TG_INFO("Welcome to tunnelgate.");
  TG_INFO("%s %s-%s+%s-%s", "tunnel-gate", "3.3.3", "", "koru1", "tr09");
  TG_INFO("built: %s", "2024-01-10 07:52");
  TG_INFO("built for AUTOSAR platform release %s", "21.13.1");
#ifdef VI_LIBRARY_VERSION_STRING
  TG_INFO("built with VI Connector shared library version: %s", VI_LIBRARY_VERSION_STRING);
#else
  TG_INFO("VI_LIBRARY_VERSION_STRING not set!");
#endif
  TG_INFO("Application tunnelgate Boot Begin");
}

void write_collected(const Option_parser& parser) {
  for (const auto& [level, text] : parser.messages()) {
    const auto at = level >= 0 && level <= 4 ? static_cast<logging::LogLevel>(level) : logging::trace;
    TG_LOG_AT(at, "%s", text.c_str());
  }
}

}  // namespace

int tunnelgate_main(int argc, char** argv, const Application_factory& factory) {
  if (argc < 0 || argv == nullptr) return 80;
  keep_standard_descriptors_open();
  // A splice into a socket whose peer has reset raises SIGPIPE; one client's
  // reset must not end every tunnel. Before the first thread starts.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    Option_parser parser;
    const Configuration configuration = parser.parse(argc, argv);
    set_up_logging(configuration.log_level);
    write_banner();
    write_collected(parser);
    if (configuration.max_clients > 10) {
      TG_WARN(
          "Number of max parallel connections is more than the number of client specific diagnostic information "
          "slots. Some of the connections' data won't be reported");
    }
    std::chrono::nanoseconds client_timeout = 2s;
    int poll_timeout_ms = 200;
    if (configuration.testing) {
      TG_INFO("Using longer timeout values for testing purposes.");
      client_timeout = 300s;
      poll_timeout_ms = 300000;
    }
    auto application =
        factory ? factory(configuration, client_timeout, poll_timeout_ms)
                : std::make_unique<Application>(configuration.port, configuration.max_clients, client_timeout,
                                                poll_timeout_ms, configuration.idle_timeout_s,
                                                configuration.incomplete_timeout_ms);
    const int result = application->init();
    if (result == 0) {
      const int status = edge_process::notifyReady();
      TG_INFO("sd_notify triggered, status: %d", status);
      application->start();
    }
    TG_INFO("Application tunnelgate Shutting Down");
    application->shutdown();
    return result;
  } catch (const std::exception& error) {
    TG_ERROR("Exception caught in main(): %s", error.what());
  } catch (...) {
    TG_ERROR("Non-std exception caught in main()");
  }
  TG_INFO("Application tunnelgate Shutting Down");
  return 75;
}

}  // namespace tunnel_gate

// The simulated health connector as a program:
//   sim_health_connector [<host>:<port>] [--notify-sleep <socket path>]
// It listens on the address (default "127.0.0.1:8005"), with --notify-sleep
// also on the NotifySleep socket, prints every stream event and NotifySleep
// request on stdout, and takes commands on stdin, one a line, in any letter
// case:
//   hb <client name> <id>   send a heartbeat request to the stream registered
//                           under the name, else to the newest
//   kon | koff              send a state change request to every stream
//   signal <number>         the same with any value
//   end                     end the newest stream
//   streams                 list the streams and their registrations
//   sleep <mode>            how NotifySleep requests are answered: done (the
//                           default), crlf, silent, close or empty
//   help                    list the commands
//   quit                    stop (also at the end of stdin)
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/command_line/command_line.h"
#include "sim/health_connector/health_connector.h"
#include "sim/health_connector/notify_sleep_server.h"
#include "sim/stream_server/console.h"

namespace {

using sim::console::say;

constexpr const char* kProgram = "sim_health_connector";
constexpr const char* kUsage = "[<host>:<port>] [--notify-sleep <socket path>]   (default 127.0.0.1:8005)";

constexpr const char* kHelp =
    "commands: hb <client name> <id> | kon | koff | signal <number> | end | streams | sleep <mode> | help | quit";

std::string signalName(int value) {
  if (value == HealthMessages::V1::KON) return "KON";
  if (value == HealthMessages::V1::KOFF) return "KOFF";
  return "signal " + std::to_string(value);
}

std::string describe(const HealthMessages::V1::ClientHealthMessage& m) {
  if (m.has_registration_req()) return "registration " + m.registration_req().client_name();
  if (m.has_state_change_resp()) return "state change answer " + signalName(m.state_change_resp().current_signal());
  if (m.has_check_heartbeat_resp()) {
    return "heartbeat answer " + m.check_heartbeat_resp().client_name() + " " +
           std::to_string(m.check_heartbeat_resp().unique_request_id());
  }
  return "empty message";
}

void execute(sim::HealthConnector& connector, sim::NotifySleepServer& notifySleep, const std::string& command,
             std::istringstream& in) {
  bool sent = true;
  if (command == "help") {
    say(kHelp);
    return;
  }
  if (command == "hb") {
    std::string name;
    std::uint64_t id = 0;
    if (!(in >> name >> id)) {
      say("usage: hb <client name> <id>");
      return;
    }
    const auto request = sim::HealthConnector::heartbeatRequest(name, id);
    sent = connector.sendTo(name, request) || connector.send(request);
  } else if (command == "kon") {
    sent = connector.sendToAll(sim::HealthConnector::stateChangeRequest(HealthMessages::V1::KON)) > 0;
  } else if (command == "koff") {
    sent = connector.sendToAll(sim::HealthConnector::stateChangeRequest(HealthMessages::V1::KOFF)) > 0;
  } else if (command == "signal") {
    int value = 0;
    if (!(in >> value)) {
      say("usage: signal <number>");
      return;
    }
    sent = connector.sendToAll(sim::HealthConnector::stateChangeRequest(value)) > 0;
  } else if (command == "end") {
    sent = connector.endStream();
  } else if (command == "streams") {
    sim::console::printStreams(
        connector, [&](std::size_t i) { return connector.registration(i).value_or("(not registered)"); });
  } else if (command == "sleep") {
    std::string mode;
    in >> mode;
    say(notifySleep.command(sim::console::lowerCase(mode)));
  } else {
    say("unknown command: " + command + " (" + kHelp + ")");
    return;
  }
  if (!sent) say("no open stream");
}

}  // namespace

int main(int argc, char** argv) {
  namespace cl = sim::command_line;
  std::string address;
  std::string notifySleepPath;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--notify-sleep" && i + 1 < argc) {
      notifySleepPath = argv[++i];
    } else if (cl::asksForHelp(argument)) {
      return cl::refuse(kProgram, kUsage);
    } else if (argument.starts_with("-")) {
      return cl::refuse(kProgram, kUsage, "unknown option or missing value: '" + argument + "'");
    } else if (!address.empty()) {
      return cl::refuse(kProgram, kUsage, "a second address: '" + argument + "'");
    } else if (const auto error = cl::addressError(argument)) {
      return cl::refuse(kProgram, kUsage, *error);
    } else {
      address = argument;
    }
  }
  if (address.empty()) address = "127.0.0.1:8005";
  sim::NotifySleepServer notifySleep;
  notifySleep.setPrinter(say);
  if (!notifySleepPath.empty() && !notifySleep.start(notifySleepPath)) {
    std::cerr << "cannot listen on " << notifySleepPath << std::endl;
    return 1;
  }
  sim::HealthConnector connector;
  sim::console::printStreamEvents(connector, [](const sim::HealthConnector::Received& r) {
    return r.message ? describe(*r.message) : std::string("unparsable bytes");
  });
  if (!connector.start(address)) {
    std::cerr << "cannot listen on " << address << std::endl;
    return 1;
  }
  say("health connector listening on port " + std::to_string(connector.port()));
  if (!notifySleepPath.empty()) say("NotifySleep socket at " + notifySleepPath);
  sim::console::readCommands(sim::console::WordCase::Any, [&](const std::string& command, std::istringstream& in) {
    execute(connector, notifySleep, command, in);
  });
  connector.stop();
  notifySleep.stop();
  return 0;
}

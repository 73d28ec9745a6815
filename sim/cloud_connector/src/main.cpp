// The simulated cloud connector as a program:
//   sim_cloud_connector [<host>:<port>]
// It listens on the address (default "127.0.0.1:50050"), prints every stream event and
// message on stdout, and takes commands on stdin, one a line:
//   answer <status> <name>   answer registrations with the status number and command name
//   answer silent            leave registrations unanswered
//   answer empty             answer registrations with an envelope without message
//   command <payload>        send a command message with the payload text to the newest stream
//   end                      end the newest stream
//   streams                  list the streams and their registrations
//   help                     list the commands
//   quit                     stop (also at the end of stdin)
// An unknown or malformed command is answered with an error line and changes nothing.
#include <iostream>
#include <sstream>
#include <string>

#include "sim/cloud_connector/cloud_connector.h"
#include "sim/command_line/command_line.h"
#include "sim/stream_server/console.h"

namespace {

using sim::console::say;

constexpr const char* kProgram = "sim_cloud_connector";
constexpr const char* kUsage = "[<host>:<port>]   (default 127.0.0.1:50050; commands on standard input)";

constexpr const char* kHelp =
    "commands: answer <status> <name> | answer silent | answer empty | command <payload> | end | streams | help | "
    "quit";

std::string registrationOf(const sim::CloudConnector& connector, std::size_t stream) {
  const auto messages = connector.received(stream);
  if (messages.empty() || !messages.front().has_cmdregisterreq()) return "(not registered)";
  const auto& req = messages.front().cmdregisterreq();
  return req.command_name() + " for " + req.client_id();
}

void answer(sim::CloudConnector& connector, std::istringstream& in) {
  std::string first;
  if (!(in >> first)) {
    say("error: usage: answer <status> <name> | answer silent | answer empty");
    return;
  }
  sim::CloudConnector::Answer answer;
  if (first == "silent" || first == "empty") {
    answer.kind = first == "silent" ? sim::CloudConnector::AnswerKind::Silent
                                    : sim::CloudConnector::AnswerKind::EmptyEnvelope;
  } else {
    std::istringstream number(first);
    int status = 0;
    std::string name;
    if (!(number >> status) || !number.eof() || !(in >> name)) {
      say("error: usage: answer <status number> <command name>, got: answer " + first);
      return;
    }
    answer.status = status;
    answer.name = name;
  }
  std::string extra;
  if (in >> extra) {
    say("error: unexpected text after the answer: " + extra);
    return;
  }
  connector.setAnswer(answer);
  say("registrations will be answered: " + first);
}

void execute(sim::CloudConnector& connector, const std::string& command, std::istringstream& in) {
  if (command == "help") {
    say(kHelp);
  } else if (command == "answer") {
    answer(connector, in);
  } else if (command == "command") {
    std::string payload;
    std::getline(in >> std::ws, payload);
    if (!connector.sendCommand(payload)) say("error: no open stream");
  } else if (command == "end") {
    if (!connector.endStream()) say("error: no open stream");
  } else if (command == "streams") {
    sim::console::printStreams(connector, [&](std::size_t i) { return registrationOf(connector, i); });
  } else {
    say("error: unknown command: " + command + " (" + kHelp + ")");
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace cl = sim::command_line;
  const std::string address = argc > 1 ? argv[1] : "127.0.0.1:50050";
  if (argc > 2) return cl::refuse(kProgram, kUsage, std::string("unexpected argument '") + argv[2] + "'");
  if (cl::asksForHelp(address)) return cl::refuse(kProgram, kUsage);
  if (address.starts_with("-")) return cl::refuse(kProgram, kUsage, "unknown option '" + address + "'");
  if (const auto error = cl::addressError(address)) return cl::refuse(kProgram, kUsage, *error);
  sim::CloudConnector connector;
  sim::console::printStreamEvents(
      connector, [](const cloud_connector_messages::v1::CommandEnvelopeReq& m) { return m.ShortDebugString(); });
  if (!connector.start(address)) {
    std::cerr << "cannot listen on " << address << std::endl;
    return 1;
  }
  say("cloud connector listening on port " + std::to_string(connector.port()));
  sim::console::readCommands(sim::console::WordCase::Exact, [&](const std::string& command, std::istringstream& in) {
    execute(connector, command, in);
  });
  connector.stop();
  return 0;
}

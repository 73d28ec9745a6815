// A simulated vehicle: publishes the vehicle topics through libcarlink from
// commands, one a line, on standard input and on a FIFO (see `help`, or
// vehicle_command.cpp). An unknown or malformed command prints an error and
// publishes nothing.
//
//   sim_vehicle_data <broker port> [host] [--commands <fifo>]
//
// Only the update-server message is retained (the SDK retains no "jux/"
// topic): send a VIN once its subscriber is there.
#include <cstdio>
#include <string>

#include <clsdk/sdk_factory.h>
#include <clsdk/vehicle_connector.h>

#include "sim/command_line/command_line.h"
#include "sim/vehicle_data/command_input.h"
#include "sim/vehicle_data/vehicle_command.h"

namespace {

constexpr const char* kServiceId = "%sim_vehicle_data";
constexpr const char* kProgram = "sim_vehicle_data";
constexpr const char* kUsage = "<broker port> [host] [--commands <fifo>]";

// Publishes one Publication and prints whether the SDK took it; an id of -1 counts as refused.
void publish(fennic::clsdk::VehicleConnector& sdk, const sim::vehicle_data::Publication& publication) {
  fennic::clsdk::Options options;
  // Only the update-server publication sets this; the options copy the bootstrap service's and
  // make the broker retain the message.
  if (publication.bootstrapOptions) {
    options.addUInt32Option("timeout", 2000);
    options.addBoolOption("some_random_flag", true);
    options.setRetainFlag(true);
  }
  const int id = sdk.publish(publication.topic, publication.payload, publication.typeUrl, "", options);
  std::printf("%s: %s\n", publication.topic.c_str(), id == -1 ? "refused" : "published");
}

}  // namespace

int main(int argc, char** argv) {
  namespace cl = sim::command_line;
  // With no arguments, or with help asked for in the port's place, the usage is printed through
  // refuse.
  if (argc < 2) return cl::refuse(kProgram, kUsage);
  const std::string port = argv[1];
  if (cl::asksForHelp(port)) return cl::refuse(kProgram, kUsage);
  if (!cl::parsePort(port)) {
    return cl::refuse(kProgram, kUsage, "the broker port '" + port + "' is not a number from 1 to 65535");
  }
  std::string host = "127.0.0.1";
  std::string fifo;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    // A trailing "--commands" with no value fails this test and falls to the next branch, which
    // refuses it because it starts with "-".
    if (argument == "--commands" && i + 1 < argc) {
      fifo = argv[++i];
    } else if (argument.starts_with("-")) {
      return cl::refuse(kProgram, kUsage, "unknown option or missing value: '" + argument + "'");
    } else {
      // Any word that is not an option replaces the host, so with several the last one wins.
      host = argument;
    }
  }
  // The input is set up before the SDK, so a bad FIFO path fails before any broker connection is
  // made.
  sim::vehicle_data::CommandInput input(fifo);
  if (!input.ok()) {
    std::fprintf(stderr, "sim_vehicle_data: %s\n", input.error().c_str());
    return 1;
  }
  // The port goes into the config as the argv[1] text, which parsePort has already checked.
  const std::string config = R"({"hostname":")" + host + R"(","port":")" + argv[1] +
                             R"(","enableLogging":"true","topicCheck":"false","AuthDisabled":"false"})";
  auto sdk = fennic::clsdk::SDKFactory::createInstance(kServiceId, config);
  // All three callbacks ignore their arguments, because this program only publishes.
  if (!sdk || !sdk->init([](const std::string&, fennic::clsdk::PayloadStatus, const std::string&,
                            const fennic::clsdk::Metadata&) {},
                         [](const std::string&, fennic::clsdk::AckStatus, int) {},
                         [](fennic::clsdk::ConnectionStatus) {})) {
    std::fprintf(stderr, "sim_vehicle_data: cannot set up the SDK instance\n");
    return 1;
  }
  if (sdk->connect() != fennic::clsdk::ConnectionStatus::Ok) {
    std::fprintf(stderr, "sim_vehicle_data: cannot connect to %s:%s\n", host.c_str(), argv[1]);
    return 1;
  }
  std::printf("sim_vehicle_data: connected to %s:%s%s%s\n", host.c_str(), argv[1],
              fifo.empty() ? "" : ", commands also on ", fifo.c_str());
  // Flushed at once because the test waits for this text in the file that standard output goes to.
  std::fflush(stdout);
  // The loop ends on quit, or when nextLine reports that every source has ended, which needs
  // standard input to end and no FIFO.
  while (const auto line = input.nextLine()) {
    const auto command = sim::vehicle_data::parseVehicleCommand(*line);
    if (!command) {
      // Errors go to standard output as well, where the test looks for them.
      std::printf("sim_vehicle_data: %s\n", command.error().c_str());
    } else if (command->kind == sim::vehicle_data::VehicleCommand::Kind::Quit) {
      break;
    } else if (command->kind == sim::vehicle_data::VehicleCommand::Kind::Help) {
      std::printf("%s", sim::vehicle_data::kVehicleCommandHelp);
    } else if (command->kind == sim::vehicle_data::VehicleCommand::Kind::Publish) {
      publish(*sdk, command->publication);
    }
    // A Nothing command from a blank line matches no branch and only reaches this flush.
    std::fflush(stdout);
  }
  // Reached after quit or at the end of input.
  sdk->disConnect();
  return 0;
}

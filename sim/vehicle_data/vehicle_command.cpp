/*
 * Turns one command line into a Publication, or into a help, quit or nothing command. The line is
 * split into words and the command name lowercased. The name picks one reader from a table; the
 * reader checks the word count, builds a message of the vehicle data schema and wraps it with its
 * topic, serialised bytes and type name. A failed reader returns an error built by malformed from
 * the command's usage and the line as typed, and an unknown name gets an error that ends with the
 * help text.
 */
#include "sim/vehicle_data/vehicle_command.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "jux_vehicle.pb.h"

namespace sim::vehicle_data {

// Printed for help and added to the end of the unknown-command error.
const char* const kVehicleCommandHelp =
    "  vin <text>                          the VIN\n"
    "  clamp15 <0|1>                       terminal 15 off or on\n"
    "  network <state>                     mobile data: undefined, disconnected, connecting, connected, suspended\n"
    "  privacy <full> <dormant> <flight>   the privacy modes, each 0 or 1\n"
    "  flashalert <container> <process>    a flash alert for a container\n"
    "  updateserver <url>                  the update server's URL, retained\n"
    "  help, quit\n";

namespace {

constexpr const char* kVinTopic = "jux/v1/vehicle/staticdata/vin";
constexpr const char* kClamp15Topic = "jux/v1/vehicle/powermanagement/clampinformation/isClamp15On";
constexpr const char* kNetworkTopic = "jux/v1/vehicle/car2x/v2c/cloudconnectivity/mobilenetwork/status";
constexpr const char* kPrivacyTopic = "jux/v1/vehicle/connectivity/privacy/modes";
constexpr const char* kFlashAlertTopic = "vcsystem/v1/edgecontainerflashalert";
constexpr const char* kUpdateServerTopic = "vcsystem/v1/bootstrapping/updateServerConnectionInfo";

using Words = std::vector<std::string>;

// Quotes the whole line as typed, spaces included, e.g. "vin A B" gives: malformed command "vin A
// B": expected vin <text>.
tl::unexpected<std::string> malformed(const std::string& usage, const std::string& line) {
  return tl::unexpected("malformed command \"" + line + "\": expected " + usage);
}

template <typename Message>
Publication publicationOf(const char* topic, const Message& message) {
  // The type URL is the message's full protobuf name, and the bootstrap options are off.
  return {topic, message.SerializeAsString(), message.GetDescriptor()->full_name(), false};
}

// "0" or "1"; anything else is malformed.
std::optional<bool> flag(const std::string& word) {
  if (word == "0") return false;
  if (word == "1") return true;
  return std::nullopt;
}

tl::expected<Publication, std::string> vin(const Words& words, const std::string& line) {
  // Exactly one word must follow the name, so a VIN cannot contain spaces.
  if (words.size() != 2) return malformed("vin <text>", line);
  jux::v0_0_2::String message;
  message.set_value(words[1]);
  return publicationOf(kVinTopic, message);
}

tl::expected<Publication, std::string> clamp15(const Words& words, const std::string& line) {
  // A wrong word count also yields nullopt, so "clamp15" and "clamp15 2" get the same error.
  const auto on = words.size() == 2 ? flag(words[1]) : std::nullopt;
  if (!on) return malformed("clamp15 <0|1>", line);
  jux::v0_0_2::StatefulBool message;
  message.set_status(jux::v0_0_2::STATUS_VALID);
  message.set_value(*on);
  return publicationOf(kClamp15Topic, message);
}

tl::expected<Publication, std::string> network(const Words& words, const std::string& line) {
  // The order is the enum's: a word's index is cast to the network status, e.g. "connected" at
  // index 3 becomes value 3.
  static constexpr std::array<const char*, 5> kStates{"undefined", "disconnected", "connecting", "connected",
                                                      "suspended"};
  const auto found = words.size() == 2 ? std::find(kStates.begin(), kStates.end(), words[1]) : kStates.end();
  if (found == kStates.end()) {
    return malformed("network <undefined|disconnected|connecting|connected|suspended>", line);
  }
  jux::v0_0_2::MobileNetworkStatus message;
  message.set_connectivity(static_cast<jux::v0_0_2::MobileNetworkStatus_Networkstatus>(found - kStates.begin()));
  return publicationOf(kNetworkTopic, message);
}

tl::expected<Publication, std::string> privacy(const Words& words, const std::string& line) {
  std::array<std::optional<bool>, 3> modes;
  // The loop runs only when there are exactly four words; otherwise all three modes stay empty and
  // the check below reports the line as malformed.
  for (std::size_t i = 0; i < modes.size() && words.size() == 4; ++i) modes[i] = flag(words[i + 1]);
  if (!modes[0] || !modes[1] || !modes[2]) return malformed("privacy <full> <dormant> <flight>, each 0 or 1", line);
  jux::v0_0_2::PrivacyModes message;
  message.set_isfullprivacymodeactive(*modes[0]);
  message.set_isdormantmodeactive(*modes[1]);
  message.set_ispermanentflightmodeactive(*modes[2]);
  return publicationOf(kPrivacyTopic, message);
}

tl::expected<Publication, std::string> flashAlert(const Words& words, const std::string& line) {
  if (words.size() != 3) return malformed("flashalert <container> <process>", line);
  // ordered_json keeps keys in insertion order, so containerName is written before processName, as
  // the updater test expects.
  nlohmann::ordered_json alert;
  alert["flashAlert"]["containerName"] = words[1];
  alert["flashAlert"]["processName"] = words[2];
  jux::v0_0_2::String message;
  message.set_value(alert.dump());
  return publicationOf(kFlashAlertTopic, message);
}

tl::expected<Publication, std::string> updateServer(const Words& words, const std::string& line) {
  if (words.size() != 2) return malformed("updateserver <url>", line);
  jux::v0_0_2::UpdateServerConnectionInfo message;
  message.set_status(jux::v0_0_2::STATUS_VALID);
  message.set_updateserverbaseurl(words[1]);
  // As the bootstrap service sends it: no type URL, its options, retained.
  return Publication{kUpdateServerTopic, message.SerializeAsString(), "", true};
}

}  // namespace

tl::expected<VehicleCommand, std::string> parseVehicleCommand(const std::string& line) {
  // Extraction with >> splits on any whitespace, so leading, trailing and repeated spaces
  // disappear; the raw line is kept for error texts.
  std::istringstream in(line);
  Words words;
  for (std::string word; in >> word;) words.push_back(word);
  // A blank or all-whitespace line is the Nothing command.
  if (words.empty()) return VehicleCommand{};
  std::string name = words[0];
  // Only the name is lowercased; arguments keep their case, so "VIN abc" publishes "abc".
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "quit" || name == "help") {
    // The usage uses the lowercased name, e.g. "QUIT now" expects "quit without arguments".
    if (words.size() != 1) return malformed(name + " without arguments", line);
    return VehicleCommand{name == "quit" ? VehicleCommand::Kind::Quit : VehicleCommand::Kind::Help, {}};
  }

  using Reader = tl::expected<Publication, std::string> (*)(const Words&, const std::string&);
  // Built once and searched in order; six entries, one for each publishing command.
  static const std::array<std::pair<const char*, Reader>, 6> kReaders{{
      {"vin", vin},
      {"clamp15", clamp15},
      {"network", network},
      {"privacy", privacy},
      {"flashalert", flashAlert},
      {"updateserver", updateServer},
  }};
  for (const auto& [command, reader] : kReaders) {
    if (name == command) {
      // map wraps a successful Publication as a Publish command; an error text passes through
      // unchanged.
      return reader(words, line).map([](Publication p) { return VehicleCommand{VehicleCommand::Kind::Publish, p}; });
    }
  }
  // Quotes the name as typed, not lowercased.
  return tl::unexpected("unknown command \"" + words[0] + "\"; the commands are:\n" + kVehicleCommandHelp);
}

}  // namespace sim::vehicle_data

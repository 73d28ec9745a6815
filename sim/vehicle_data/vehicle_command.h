// One command line of the simulated vehicle, read into what it publishes.
// The topics and payloads are those the vehicle's programs read: messages of
// the vehicle data schema, the flash alert as JSON inside a String, and the
// update-server message retained as the bootstrap service publishes it.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace sim::vehicle_data {

struct Publication {
  std::string topic;
  std::string payload;  // serialised message
  std::string typeUrl;  // empty: the SDK writes "custom://" on "vcsystem/" topics
  // Retained with the bootstrap service's options ("timeout" 2000,
  // "some_random_flag" true).
  bool bootstrapOptions = false;
};

struct VehicleCommand {
  enum class Kind { Nothing, Publish, Help, Quit };
  Kind kind = Kind::Nothing;
  Publication publication;  // for Publish
};

// A blank line is Nothing; an unknown or malformed command is an error text
// that says what was expected.
tl::expected<VehicleCommand, std::string> parseVehicleCommand(const std::string& line);

// The commands, one a line.
extern const char* const kVehicleCommandHelp;

}  // namespace sim::vehicle_data

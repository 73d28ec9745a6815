// The flash-alert JSON: {"flashAlert": {"containerName": "..", "processName": ".."}}.
// Other members are ignored; a member given twice and a missing member are
// errors; a record may also be written as the array of its fields in order;
// nothing but white space may follow the value.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "updater/common/debug/debug_writer.h"

namespace updater::vehicle_connector::handlers::incoming_message {

struct Modules {
  std::string container_name;
  std::string process_name;
};

struct FlashAlertModules {
  Modules flash_alert;
};

tl::expected<FlashAlertModules, std::string> parseFlashAlert(std::string_view json);

void debugFmt(debug::DebugWriter& w, const Modules& m);
void debugFmt(debug::DebugWriter& w, const FlashAlertModules& m);

}  // namespace updater::vehicle_connector::handlers::incoming_message

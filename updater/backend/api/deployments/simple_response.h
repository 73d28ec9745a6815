// The part of the backend's answer to a manifest request that the client uses.
#pragma once

#include <optional>
#include <string>

#include "updater/common/debug/debug_writer.h"

namespace updater::api::deployments {

struct SimpleResponse {
  long status = 0;
  std::optional<std::string> content_type;
  std::string body;                     // decoded as UTF-8, invalid sequences replaced
  std::optional<std::string> e_tag;     // raw header bytes
  std::optional<std::string> update_id; // raw header bytes
};

// SimpleResponse { status: 500, content_type: Some("..."), body: "...", e_tag: None, update_id: None }
void debugFmt(debug::DebugWriter& w, const SimpleResponse& response);

}  // namespace updater::api::deployments

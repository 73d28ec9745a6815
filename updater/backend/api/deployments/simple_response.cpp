#include "updater/backend/api/deployments/simple_response.h"

namespace updater::api::deployments {

void debugFmt(debug::DebugWriter& w, const SimpleResponse& response) {
  debug::DebugStruct(w, "SimpleResponse")
      .field("status", response.status)
      .field("content_type", response.content_type)
      .field("body", response.body)
      .field("e_tag", response.e_tag)
      .field("update_id", response.update_id)
      .finish();
}

}  // namespace updater::api::deployments

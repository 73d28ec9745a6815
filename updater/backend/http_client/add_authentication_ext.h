// HTTP basic authentication of backend requests (settings check.basic_authentication).
#pragma once

#include <optional>

#include "updater/backend/http_client/request.h"
#include "updater/engine/settings/settings.h"

namespace updater::http_client {

struct AddAuthenticationExt {
  // Absent: the request unchanged. Present: Authorization "Basic " and the
  // base64 of user ":" pass, marked sensitive.
  static Request set_authentication(Request request, const std::optional<settings::Authentication>& authentication);
};

}  // namespace updater::http_client

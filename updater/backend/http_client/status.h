// Texts of an answer's HTTP status, as the backend clients put them into
// their errors.
#pragma once

#include <string>

#include "updater/common/error/error.h"

namespace updater::http_client {

// "404 Not Found": the three-digit code, a blank and the standard reason
// phrase (only the code when the status has none).
std::string statusText(long status);

// The error of an answer whose status is 400-599, naming the status and the
// URL as the log shows URLs: "HTTP status client error (404 Not Found) for url
// (https://...)".
Error statusError(long status, const std::string& url);

}  // namespace updater::http_client

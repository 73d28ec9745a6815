// Judging an answer of the container engine: only 200 succeeds, and a 200
// body that streams an object with an "error" member fails.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "updater/backend/containerruntime/container_runtime_connector.h"
#include "updater/backend/containerruntime/errors.h"

namespace updater::containerruntime::docker::containerruntimeclient {

// The body text on success. label names the operation in logs.
tl::expected<std::string, errors::Error> handle_response(const RequestResult& result, const std::string& label);

// As handle_response with the body dropped; success_status: a second status
// that counts as success besides 200 (0: none).
tl::expected<void, errors::Error> handle_response_without_body(const RequestResult& result, const std::string& label,
                                                               long success_status = 0);

}  // namespace updater::containerruntime::docker::containerruntimeclient

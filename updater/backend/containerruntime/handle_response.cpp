/*
 * Decides whether an engine answer succeeded. A transport failure fails with its text, and any
 * status other than 200 fails with the raw body. A 200 body is then scanned as a stream of JSON
 * values for an "error" member. handle_response_without_body may accept one extra status before
 * running the same checks.
 */
#include "updater/backend/containerruntime/handle_response.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "updater/common/log/log.h"

namespace updater::containerruntime::docker::containerruntimeclient {
namespace {

constexpr const char* kTarget = "containerruntime::docker::containerruntimeclient";

// The body as a sequence of JSON values: the first object with an "error"
// member fails the answer; reading stops at the end, at a value that is no
// object, or at one that cannot be parsed.
std::optional<std::string> streamedError(const std::string& body) {
  std::istringstream in(body);
  for (;;) {
    in >> std::ws;
    // An empty or whitespace-only body, or the end of the stream, ends the scan with no error, so
    // an empty 200 succeeds.
    if (in.peek() == std::char_traits<char>::eof()) return std::nullopt;
    nlohmann::json value;
    try {
      in >> value;
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
    // A stream whose first value is not an object, such as "[]", stops the scan and counts as
    // success.
    if (!value.is_object()) return std::nullopt;
    if (const auto error = value.find("error"); error != value.end()) {
      // The member comes back as compact JSON, so the string x becomes "x" with its quotes;
      // invalid UTF-8 is replaced instead of throwing.
      return error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
}

}  // namespace

tl::expected<std::string, errors::Error> handle_response(const RequestResult& result, const std::string& label) {
  if (!result) {
    UPD_ERROR(kTarget, "Error when trying to send message to container runtime ({}): {}", label, result.error());
    return tl::unexpected(errors::Error{result.error()});
  }
  UPD_DEBUG(kTarget, "status was {}\n{}", result->status, result->body);
  if (result->status != 200) {
    UPD_ERROR(kTarget, "Problem received from container runtime ({})", label);
    return tl::unexpected(errors::Error{result->body});
  }
  if (auto error = streamedError(result->body)) {
    UPD_ERROR(kTarget, "Problem received from container runtime ({})", label);
    return tl::unexpected(errors::Error{std::move(*error)});
  }
  return result->body;
}

tl::expected<void, errors::Error> handle_response_without_body(const RequestResult& result, const std::string& label,
                                                               long success_status) {
  // The extra status is accepted without scanning its body, and 0 turns this off. A transport
  // failure always goes on to handle_response.
  if (result && success_status != 0 && result->status == success_status) {
    UPD_DEBUG(kTarget, "status was {}\n{}", result->status, result->body);
    return {};
  }
  auto judged = handle_response(result, label);
  if (!judged) return tl::unexpected(std::move(judged.error()));
  return {};
}

}  // namespace updater::containerruntime::docker::containerruntimeclient

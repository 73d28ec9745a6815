#pragma once

#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "updater/common/debug/debug_writer.h"
#include "updater/common/debug/error_debug.h"
#include "updater/common/error/error.h"

namespace updater::states::check {

// The error of an update-list request.
class GetDeploymentsError {
 public:
  // The backend answered that the list is unchanged.
  struct NotModified {};
  struct ParsingFailed {
    std::optional<std::string> update_id;  // the update id the answer carried
    Error err;
  };
  struct Other {
    Error err;
  };
  using Variant = std::variant<NotModified, ParsingFailed, Other>;

  // Implicit, so that a variant stands where the error is expected.
  GetDeploymentsError(NotModified v) : m_value(v) {}
  GetDeploymentsError(ParsingFailed v) : m_value(std::move(v)) {}
  GetDeploymentsError(Other v) : m_value(std::move(v)) {}

  const Variant& value() const noexcept { return m_value; }
  template <typename V>
  const V* get() const noexcept {
    return std::get_if<V>(&m_value);
  }

  // The display form: the alternate (multi-line) debug form.
  std::string toString() const;

 private:
  Variant m_value;
};

void debugFmt(debug::DebugWriter& w, const GetDeploymentsError& error);

}  // namespace updater::states::check

// The display form, as the retry policies log a failed attempt.
template <>
struct fmt::formatter<updater::states::check::GetDeploymentsError> : fmt::formatter<std::string_view> {
  auto format(const updater::states::check::GetDeploymentsError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.toString(), ctx);
  }
};

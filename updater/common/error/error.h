// The error value of the updater: a chain of context messages, outermost
// first. Components return `updater::Result<T>` (a `tl::expected`) and add
// context on the way up with `context`, so that the place that finally shows an
// error can choose between the outermost message alone (display form) and the
// whole chain (alternate form, the messages joined by ": ").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace updater {

class Error {
 public:
  explicit Error(std::string message);

  // An error that stops the program: set-up failures whose message is shown as
  // the program's last word. Context added later keeps the mark.
  static Error fatal(std::string message);

  // Wraps this error: `message` becomes the outermost message, this error's
  // chain its cause.
  Error context(std::string message) const&;
  Error context(std::string message) &&;

  // Display form: the outermost message.
  const std::string& message() const noexcept { return m_messages.front(); }
  // Alternate form: every message, outermost first, joined by ": ".
  std::string chain() const;
  // Outermost first; never empty.
  const std::vector<std::string>& messages() const noexcept { return m_messages; }
  bool isFatal() const noexcept { return m_fatal; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> m_messages;
  bool m_fatal = false;
};

template <typename T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) { return tl::unexpected<Error>(Error(std::move(message))); }

// Adds context to the error of a result, leaves a value alone.
template <typename T>
Result<T> withContext(Result<T> result, std::string message) {
  if (result) return result;
  return tl::unexpected<Error>(std::move(result.error()).context(std::move(message)));
}

}  // namespace updater

// "{}" shows the outermost message, "{:#}" the whole chain.
template <>
struct fmt::formatter<updater::Error> {
  bool alternate = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      alternate = true;
      ++it;
    }
    if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format for updater::Error");
    return it;
  }
  template <typename FormatContext>
  auto format(const updater::Error& error, FormatContext& ctx) const {
    if (alternate) return fmt::format_to(ctx.out(), "{}", error.chain());
    return fmt::format_to(ctx.out(), "{}", error.message());
  }
};

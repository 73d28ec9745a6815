// The error of a connector stream: one text, shown as "Connect error: <text>".
#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

namespace connectors::grpc::errors {

struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace connectors::grpc::errors

template <>
struct fmt::formatter<connectors::grpc::errors::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const connectors::grpc::errors::Error& error, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "Connect error: {}", error.text);
  }
};

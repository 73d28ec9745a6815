/*
 * Value types for the outcome of one attempt to reach the desired state. InstallType wraps a
 * closed variant of New, Update, Remove and Skipped. InstallationResult records one module's
 * install type, success or error text, version and image. UpdateResult gathers an overall error
 * with the download and install lists. Equality is defaulted throughout so tests compare whole
 * values. The formatter makes the display text equal to the debug text.
 */
#pragma once

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "updater/common/debug/debug_writer.h"
#include "updater/engine/states/reconcile/download/download_result.h"

namespace updater::states::reconcile::update_result {

// What was done to a module.
class InstallType {
 public:
  struct New {
    std::string image;
    std::string version;
    friend bool operator==(const New&, const New&) = default;
  };
  struct Update {
    std::string from_image;
    std::string from_version;
    std::string to_image;
    std::string to_version;
    friend bool operator==(const Update&, const Update&) = default;
  };
  struct Remove {
    std::string image;
    std::string version;
    friend bool operator==(const Remove&, const Remove&) = default;
  };
  struct Skipped {
    std::string version;
    friend bool operator==(const Skipped&, const Skipped&) = default;
  };
  using Variant = std::variant<New, Update, Remove, Skipped>;

  // Implicit, so that a variant stands where an install type is expected.
  InstallType(New v) : m_value(std::move(v)) {}
  InstallType(Update v) : m_value(std::move(v)) {}
  InstallType(Remove v) : m_value(std::move(v)) {}
  InstallType(Skipped v) : m_value(std::move(v)) {}

  // Read-only access for std::visit. An InstallType changes only by assignment.
  const Variant& value() const noexcept { return m_value; }
  // Two install types of different alternatives are never equal.
  friend bool operator==(const InstallType&, const InstallType&) = default;

 private:
  Variant m_value;
};

struct InstallationResult {
  std::string module;
  InstallType install_type;
  // An empty expected means success. A failure carries its text, which both the debug and JSON
  // forms print.
  tl::expected<void, std::string> result;
  std::string version;
  std::string image;
  friend bool operator==(const InstallationResult&, const InstallationResult&) = default;
};

// The outcome of one attempt to bring the modules to the desired state.
struct UpdateResult {
  // Empty in a default result. It is still serialized as "" rather than left out.
  std::string overall_error;
  std::vector<download::DownloadResult> download_result;
  std::vector<InstallationResult> install_result;
  friend bool operator==(const UpdateResult&, const UpdateResult&) = default;
};

void debugFmt(debug::DebugWriter& w, const InstallType& type);
void debugFmt(debug::DebugWriter& w, const InstallationResult& result);
void debugFmt(debug::DebugWriter& w, const UpdateResult& result);

nlohmann::ordered_json toJson(const InstallType& type);
nlohmann::ordered_json toJson(const InstallationResult& result);
nlohmann::ordered_json toJson(const UpdateResult& result);

}  // namespace updater::states::reconcile::update_result

// The display form of an update result is its debug form.
template <>
struct fmt::formatter<updater::states::reconcile::update_result::UpdateResult> : fmt::formatter<std::string_view> {
  // The debug string is built first and then handed to the string_view formatter, so string format
  // specs apply to it.
  auto format(const updater::states::reconcile::update_result::UpdateResult& result, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(updater::debug::debugString(result), ctx);
  }
};

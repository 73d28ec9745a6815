/*
 * Reads the baseline file as one JSON object of text values into a map sorted by name. It hashes a
 * normalized text of that map with SHA-256 into lower-case hex. Read failures and JSON failures
 * come back as errors wrapped in a context line. JSON errors are caught and returned rather than
 * thrown.
 */
#include "updater/engine/states/state_orchestrator/target_baseline_file.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "updater/backend/api/updatelist/json_error.h"
#include "updater/backend/api/updatelist/json_reader.h"
#include "updater/common/file/read_file.h"
#include "updater/common/log/log.h"

namespace updater::states::current_modules {

namespace {

// One object whose values are all texts; a later member of the same name
// replaces an earlier one.
tl::expected<std::map<std::string, std::string>, api::updatelist::JsonError> parseEntries(std::string_view bytes) {
  try {
    api::updatelist::JsonReader reader(bytes, true);
    std::map<std::string, std::string> entries;
    reader.beginObject("a map");
    std::string name;
    while (reader.nextMember(name)) entries.insert_or_assign(name, reader.readString("a string"));
    reader.finish();
    return entries;
  } catch (const api::updatelist::JsonError& error) {
    return tl::unexpected(error);
  }
}

}  // namespace

std::string normalized_baseline(const std::map<std::string, std::string>& entries) {
  // The map is ordered by name, byte-wise, and holds each name once.
  std::string text;
  // For example, {"b":"2","a":"1"} gives "[a:1][b:2]", because the map iterates by name.
  for (const auto& [name, value] : entries) text += "[" + name + ":" + value + "]";
  return text;
}

std::string baseline_hash(const std::map<std::string, std::string>& entries) {
  const std::string text = normalized_baseline(entries);
  UPD_DEBUG("updater::states::current_modules", "Normalized baseline for hashing to: {}", text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The nullptr selects the default engine, and length is set to 32 for SHA-256, so the loop below
  // yields 64 hex digits.
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Result<TargetBaseline> read_target_baseline(const std::string& path) {
  auto bytes = file::read_file(path);
  if (!bytes) return tl::unexpected(std::move(bytes.error()).context("Could not read baseline file"));
  auto entries = parseEntries(*bytes);
  // The JSON error is turned into its text so that it fits the common Error type.
  if (!entries) return tl::unexpected(Error(entries.error().to_string()).context("Could not read json of baseline file"));
  TargetBaseline baseline;
  baseline.hash = baseline_hash(*entries);
  baseline.entries = std::move(*entries);
  return baseline;
}

}  // namespace updater::states::current_modules

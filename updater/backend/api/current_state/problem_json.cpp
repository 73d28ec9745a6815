/*
 * Reads the problem document with the update-list JSON reader and turns its thrown errors into a
 * returned error.
 */
#include "updater/backend/api/current_state/problem_json.h"

#include <optional>

#include "updater/backend/api/updatelist/json_reader.h"
#include "updater/backend/api/updatelist/record_reader.h"

namespace updater::api::current_state {

tl::expected<ProblemJson, updatelist::JsonError> read_problem_json(std::string_view text) {
  updatelist::JsonReader r(text, false);
  try {
    std::optional<std::string> title;
    // Called once per member; members other than title are skipped, whatever their type.
    updatelist::readRecord(r, "struct ProblemJson", [&](const std::string& name) {
      if (name == "title") {
        title = r.readString("a string");
      } else {
        r.skipValue();
      }
    });
    // A missing title throws, and the error is caught below.
    updatelist::require(r, title, "title");
    r.finish();
    return ProblemJson{std::move(*title)};
  } catch (const updatelist::JsonError& error) {
    return tl::unexpected(error);
  }
}

}  // namespace updater::api::current_state

// The error document of the current-modules resource
// ("application/problem+json"): only its required "title" is used.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "updater/backend/api/updatelist/json_error.h"

namespace updater::api::current_state {

struct ProblemJson {
  std::string title;
};

// Strict: duplicate members and anything after the object refuse the text.
tl::expected<ProblemJson, updatelist::JsonError> read_problem_json(std::string_view text);

}  // namespace updater::api::current_state

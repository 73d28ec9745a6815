// The outcome of one module's step: Ok(()) or Err(error) in debug form,
// {"Ok":null} or {"Err":"<text>"} in JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "updater/common/debug/debug_writer.h"

namespace updater::states::reconcile::update_result {

template <typename E>
struct StepResult {
  const tl::expected<void, E>& result;
};

template <typename E>
void debugFmt(debug::DebugWriter& w, const StepResult<E>& r) {
  if (r.result) {
    debug::DebugTuple(w, "Ok").field(debug::Verbatim{"()"}).finish();
  } else {
    debug::DebugTuple(w, "Err").field(r.result.error()).finish();
  }
}

template <typename E, typename ToText>
nlohmann::ordered_json resultJson(const tl::expected<void, E>& result, ToText toText) {
  if (result) return nlohmann::ordered_json{{"Ok", nullptr}};
  return nlohmann::ordered_json{{"Err", toText(result.error())}};
}

}  // namespace updater::states::reconcile::update_result

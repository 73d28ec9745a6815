/*
 * Gives the update result types a debug form and a JSON form. InstallType is visited over its
 * variant. The debug form names the struct after the alternative, and the JSON is a single-key
 * object keyed by that name. Each module's success or failure goes through StepResult or
 * resultJson. Download results delegate to download::toJson. Fields appear in struct order in both
 * forms.
 */
#include "updater/engine/states/reconcile/update_result/update_result.h"

#include "updater/engine/states/reconcile/update_result/step_result.h"

#include "updater/common/util/overloaded.h"

namespace updater::states::reconcile::update_result {

namespace {
using util::Overloaded;
}  // namespace

void debugFmt(debug::DebugWriter& w, const InstallType& type) {
  // Each alternative has its own lambda. A new alternative in InstallType::Variant will not
  // compile here or in toJson until it is handled.
  std::visit(Overloaded{
                 [&](const InstallType::New& v) {
                   debug::DebugStruct(w, "New").field("image", v.image).field("version", v.version).finish();
                 },
                 [&](const InstallType::Update& v) {
                   debug::DebugStruct(w, "Update")
                       .field("from_image", v.from_image)
                       .field("from_version", v.from_version)
                       .field("to_image", v.to_image)
                       .field("to_version", v.to_version)
                       .finish();
                 },
                 [&](const InstallType::Remove& v) {
                   debug::DebugStruct(w, "Remove").field("image", v.image).field("version", v.version).finish();
                 },
                 [&](const InstallType::Skipped& v) { debug::DebugStruct(w, "Skipped").field("version", v.version).finish(); },
             },
             type.value());
}

// The result field goes through StepResult, so it prints as Ok(()) or Err("text"). The StepResult
// only refers to r.result for the duration of this call.
void debugFmt(debug::DebugWriter& w, const InstallationResult& r) {
  debug::DebugStruct(w, "InstallationResult")
      .field("module", r.module)
      .field("install_type", r.install_type)
      .field("result", StepResult<std::string>{r.result})
      .field("version", r.version)
      .field("image", r.image)
      .finish();
}

void debugFmt(debug::DebugWriter& w, const UpdateResult& r) {
  debug::DebugStruct(w, "UpdateResult")
      .field("overall_error", r.overall_error)
      .field("download_result", r.download_result)
      .field("install_result", r.install_result)
      .finish();
}

nlohmann::ordered_json toJson(const InstallType& type) {
  return std::visit(
      Overloaded{
          [](const InstallType::New& v) {
            return nlohmann::ordered_json{{"New", {{"image", v.image}, {"version", v.version}}}};
          },
          [](const InstallType::Update& v) {
            return nlohmann::ordered_json{{"Update",
                                           {{"from_image", v.from_image},
                                            {"from_version", v.from_version},
                                            {"to_image", v.to_image},
                                            {"to_version", v.to_version}}}};
          },
          [](const InstallType::Remove& v) {
            return nlohmann::ordered_json{{"Remove", {{"image", v.image}, {"version", v.version}}}};
          },
          [](const InstallType::Skipped& v) {
            return nlohmann::ordered_json{{"Skipped", {{"version", v.version}}}};
          },
      },
      type.value());
}

nlohmann::ordered_json toJson(const InstallationResult& r) {
  // ordered_json keeps keys in assignment order, which the byte-exact JSON in the tests relies on.
  nlohmann::ordered_json json;
  json["module"] = r.module;
  json["install_type"] = toJson(r.install_type);
  // The error is already text, so the conversion is the identity. The result is {"Ok":null} or
  // {"Err":text}.
  json["result"] = resultJson(r.result, [](const std::string& e) { return e; });
  json["version"] = r.version;
  json["image"] = r.image;
  return json;
}

nlohmann::ordered_json toJson(const UpdateResult& r) {
  nlohmann::ordered_json json;
  json["overall_error"] = r.overall_error;
  // Set before the loop so an empty list still appears as [] in this position. Otherwise the key
  // would be absent when there are no results.
  json["download_result"] = nlohmann::ordered_json::array();
  for (const auto& d : r.download_result) json["download_result"].push_back(download::toJson(d));
  json["install_result"] = nlohmann::ordered_json::array();
  for (const auto& i : r.install_result) json["install_result"].push_back(toJson(i));
  return json;
}

}  // namespace updater::states::reconcile::update_result

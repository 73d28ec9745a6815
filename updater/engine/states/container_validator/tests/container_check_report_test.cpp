/*
 * Checks both renderings of a consistency report: the debug form shows every field, the manifest
 * hash included, while the JSON form carries only the docker and module checks.
 */
#include "updater/engine/states/container_validator/container_check_report.h"

#include <gtest/gtest.h>

namespace {

using namespace updater::states::container_validator;

TEST(UpdContainerCheckReport, DebugFormShowsTheHashAndJsonLeavesItOut) {
  // The docker check has one missing container and no alien, and the module check the reverse, so
  // each form shows both an empty and a filled list.
  const ContainerCheckReport report{"u-1", {{{"web", "abc"}}, {}}, {{}, {{"b", "1"}}}};
  EXPECT_EQ(updater::debug::debugString(report),
            "ContainerCheckReport { manifest_hash: \"u-1\", docker_check: ContainerCheckSet { missing: [ContainerInfo { "
            "name: \"web\", image_id: \"abc\" }], alien: [] }, module_json_check: ModuleCheckSet { missing: [], alien: "
            "[ModuleInfo { name: \"b\", version: \"1\" }] } }");
  EXPECT_EQ(toJson(report).dump(),
            R"({"docker_check":{"missing":[{"name":"web","image_id":"abc"}],"alien":[]},)"
            R"("module_json_check":{"missing":[],"alien":[{"name":"b","version":"1"}]}})");
}

}  // namespace

/*
 * Checks how an update result is serialized and printed. The JSON is compared byte for byte, so
 * key order, empty arrays and the Ok/Err shapes are all fixed. One case shows which OCI item
 * fields a download result keeps. Another shows that the display form is the debug form.
 */
#include "updater/engine/states/reconcile/update_result/update_result.h"

#include <gtest/gtest.h>

namespace {

using namespace updater::states::reconcile;
using update_result::InstallationResult;
using update_result::InstallType;
using update_result::UpdateResult;

// The error text contains quotes, so the cases show escaping both in JSON and, doubled, in the
// debug form.
download::DownloadResult failedDownload() {
  return {"m", {"r", "p", "d"}, "1", "oci",
          tl::unexpected(download::errors::DownloadError{"Hash error: sha256 mismatch \"x\""})};
}

TEST(UpdUpdateResult, JsonAsBytes) {
  struct Case {
    const char* name;
    UpdateResult result;
    const char* json;
  };
  // The cases cover an empty result, a failed download, and each install type alternative. An
  // empty result still has "" and empty arrays rather than missing keys, and success appears as
  // {"Ok":null}.
  const Case cases[] = {
      {"fresh", UpdateResult{}, R"({"overall_error":"","download_result":[],"install_result":[]})"},
      {"failed download",
       UpdateResult{"", {failedDownload()}, {}},
       R"({"overall_error":"","download_result":[{"module":"m","image":{"registry":"r","repository":"p","digest":"d"},"version":"1","downloader":"oci","result":{"Err":"Hash error: sha256 mismatch \"x\""}}],"install_result":[]})"},
      {"installed module",
       UpdateResult{"", {}, {InstallationResult{"nav", InstallType::New{"reg/nav:1.2-RP-3", "1.2+3"}, {}, "1.2+3", "reg/nav:1.2-RP-3"}}},
       R"({"overall_error":"","download_result":[],"install_result":[{"module":"nav","install_type":{"New":{"image":"reg/nav:1.2-RP-3","version":"1.2+3"}},"result":{"Ok":null},"version":"1.2+3","image":"reg/nav:1.2-RP-3"}]})"},
      {"other install types and a failure",
       UpdateResult{"Failed to install",
                    {},
                    {InstallationResult{"a", InstallType::Update{"i1", "1", "i2", "2"}, tl::unexpected(std::string("boom")), "2", "i2"},
                     InstallationResult{"b", InstallType::Remove{"i", "1"}, {}, "1", "i"},
                     InstallationResult{"c", InstallType::Skipped{"3"}, {}, "3", "i3"}}},
       R"({"overall_error":"Failed to install","download_result":[],"install_result":[{"module":"a","install_type":{"Update":{"from_image":"i1","from_version":"1","to_image":"i2","to_version":"2"}},"result":{"Err":"boom"},"version":"2","image":"i2"},{"module":"b","install_type":{"Remove":{"image":"i","version":"1"}},"result":{"Ok":null},"version":"1","image":"i"},{"module":"c","install_type":{"Skipped":{"version":"3"}},"result":{"Ok":null},"version":"3","image":"i3"}]})"},
  };
  // dump() with no indent gives compact text, so the comparison is exact.
  for (const auto& c : cases) EXPECT_EQ(update_result::toJson(c.result).dump(), c.json) << c.name;
}

TEST(UpdUpdateResult, ADownloadResultTakesTheItemsNamesAndImageReference) {
  // The credentials and the full reference do not appear in the result. Only module, version,
  // registry, repository and digest are kept.
  const downloader::oci::OciDownloadItem item{"m", "1", "r", "p", "sha256:d", {"r", "u", "pw"}, "r/p:1"};
  const auto failed =
      download::DownloadResult::from_oci_item(item, tl::unexpected(download::errors::DownloadError{"Hash error: x"}));
  EXPECT_EQ(updater::debug::debugString(failed),
            "DownloadResult { module: \"m\", image: ImageRef { registry: \"r\", repository: \"p\", digest: "
            "\"sha256:d\" }, version: \"1\", downloader: \"oci\", result: Err(DownloadError(\"Hash error: x\")) }");
  // A default (empty) expected counts as success.
  EXPECT_TRUE(download::DownloadResult::from_oci_item(item, {}).result);
}

TEST(UpdUpdateResult, DisplayFormIsTheDebugForm) {
  const UpdateResult result{
      "x", {failedDownload()}, {InstallationResult{"nav", InstallType::New{"img", "1"}, {}, "1", "img"}}};
  const std::string expected =
      "UpdateResult { overall_error: \"x\", download_result: [DownloadResult { module: \"m\", image: ImageRef { "
      "registry: \"r\", repository: \"p\", digest: \"d\" }, version: \"1\", downloader: \"oci\", result: "
      "Err(DownloadError(\"Hash error: sha256 mismatch \\\"x\\\"\")) }], install_result: [InstallationResult { "
      "module: \"nav\", install_type: New { image: \"img\", version: \"1\" }, result: Ok(()), version: \"1\", "
      "image: \"img\" }] }";
  EXPECT_EQ(updater::debug::debugString(result), expected);
  // The fmt formatter from update_result.h must give the same text as debugString.
  EXPECT_EQ(fmt::format("{}", result), expected);
}

}  // namespace

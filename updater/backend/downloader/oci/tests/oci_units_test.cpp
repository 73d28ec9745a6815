// The downloader's steps that need no registry: chain ids, URL templates,
// challenge parts, digests, the archive writer, and the checks and clean-up
// of a whole call whose items fail before any request.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <fstream>
#include <optional>

#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "updater/backend/downloader/oci/download_helpers.h"
#include "updater/backend/downloader/oci/image_archive.h"
#include "updater/backend/downloader/oci/layers.h"
#include "updater/backend/downloader/oci/model.h"
#include "updater/backend/downloader/oci/oci_download.h"
#include "updater/common/debug/debug_writer.h"
#include "updater/common/log/capture_log.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using downloader::errors::Error;
using downloader::oci::OciDownloadItem;
namespace dl = downloader::oci::download;

// A well-formed digest: "sha256:" followed by exactly 64 lowercase hex characters.
const std::string kDigestA = "sha256:" + std::string(64, 'a');

TEST(OciLayers, ChainIdsStartWithTheFirstDiffIdAndHashEachParentWithTheNext) {
  const std::string d0 = "sha256:" + std::string(64, '0');
  const std::string d1 = "sha256:" + std::string(64, '1');
  const std::string d2 = "sha256:" + std::string(64, '2');
  // c1 hashes the text "d0 d1" (parent, space, diff id). c2 hashes "c1 d2", using c1's bare hex as
  // the parent.
  const std::string c1 = dl::sha256_hex(d0 + " " + d1);
  const std::string c2 = dl::sha256_hex(c1 + " " + d2);
  const auto infos = dl::layers::layer_infos({d0, d1, d2});
  ASSERT_EQ(infos.size(), 3u);
  // LayerInfo pairs a chain id with a diff id. The first chain id is the first diff id itself,
  // prefix included.
  EXPECT_EQ(infos[0], (dl::layers::LayerInfo{d0, d0}));
  EXPECT_EQ(infos[1], (dl::layers::LayerInfo{c1, d1}));
  EXPECT_EQ(infos[2], (dl::layers::LayerInfo{c2, d2}));
  // With an empty parent, the fold over all diff ids gives the last chain id. An empty list gives
  // an empty string.
  EXPECT_EQ(dl::layers::create_chain_id_from_parent("", {d0, d1, d2}), c2);
  EXPECT_EQ(dl::layers::create_chain_id_from_parent("", {}), "");
  // A known chain id: the same rule as the engine's.
  EXPECT_EQ(dl::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(OciHelpers, TemplatesChallengePartsAndDigestForms) {
  auto url = dl::replace_placeholders(dl::kBlobTemplate, "127.0.0.1:5000", "test/img", kDigestA);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://127.0.0.1:5000/v2/test/img/blobs/" + kDigestA);
  // A host that cannot form a URL gives UnexpectedError rather than a malformed request.
  EXPECT_EQ(dl::replace_placeholders(dl::kBlobTemplate, "bad host:x", "n", "t").error().kind,
            Error::Kind::UnexpectedError);

  EXPECT_EQ(*dl::parse_authenticate("realm", "realm=\"https://a/token\""), "https://a/token");
  // An empty quoted value followed by unquoted text yields that text, as shown here.
  EXPECT_EQ(*dl::parse_authenticate("scope", "scope=\"\"repository:x:pull"), "repository:x:pull");
  // A challenge without the requested key yields no value.
  EXPECT_FALSE(dl::parse_authenticate("realm", "service=x"));

  // Only the exact lowercase sha256 form is accepted. Uppercase hex, 63 characters, path
  // characters, a missing prefix and other algorithms are all refused.
  for (const auto& [digest, valid] : std::vector<std::pair<std::string, bool>>{
           {kDigestA, true},
           {"sha256:" + std::string(64, 'A'), false},
           {"sha256:" + std::string(63, 'a'), false},
           {"sha256:../../x", false},
           {std::string(64, 'a'), false},
           {"sha512:" + std::string(64, 'a'), false}}) {
    EXPECT_EQ(dl::is_sha256_digest(digest), valid) << digest;
  }
}

TEST(OciHelpers, FileDigestsAndTheirErrors) {
  const edge_testing::TempDir dir("ocih");
  const fs::path file = dir.file("config");
  auto hex = dl::write_str_to_file(file, "longer text first");
  ASSERT_TRUE(hex);
  // The second, shorter write must truncate the file. Otherwise the tail of the first text would
  // remain.
  hex = dl::write_str_to_file(file, "short");
  ASSERT_TRUE(hex);
  EXPECT_EQ(edge_testing::readFile(file), "short");
  EXPECT_EQ(*hex, dl::sha256_hex("short"));
  EXPECT_TRUE(dl::check_hash_of_file(file, "sha256:" + *hex));
  // check_hash_of_file accepts the expected digest with or without the "sha256:" prefix.
  EXPECT_TRUE(dl::check_hash_of_file(file, *hex));
  EXPECT_EQ(dl::check_hash_of_file(file, kDigestA).error(),
            Error::hash("hash of file " + file.string() + " doesn't match"));
  // A missing file is a write error, not a hash error. The same holds for writing into a directory
  // that does not exist.
  EXPECT_EQ(dl::check_hash_of_file(dir.file("missing"), kDigestA).error().kind, Error::Kind::WriteError);
  EXPECT_EQ(dl::write_str_to_file(dir.file("no/such/dir"), "x").error().kind, Error::Kind::WriteError);
}

TEST(OciErrors, DisplayDebugAndWhetherTheDirectoryStays) {
  struct Case {
    Error error;
    std::string display;
    std::string debug;
    bool kept;
  };
  // Each kind's display text, debug form and whether a failed item's directory survives clean-up.
  // Only Docker and Write errors remove it.
  for (const auto& c : std::vector<Case>{
           {Error::unexpected("u"), "Unexpected error: u", "UnexpectedError(\"u\")", true},
           {Error::request("r"), "Request error: r", "RequestError(\"r\")", true},
           {Error::docker("d"), "Docker error: d", "DockerError(\"d\")", false},
           {Error::write("w"), "Write error: w", "WriteError(\"w\")", false},
           {Error::hash("h"), "Hash error: h", "HashError(\"h\")", true},
           {Error::authentication("a"), "Authentication failed: a", "AuthenticationError(\"a\")", true},
           {Error{Error::Kind::InterruptedError, ""}, "Interrupted", "InterruptedError", true}}) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(updater::debug::debugString(c.error), c.debug);
    EXPECT_EQ(c.error.keepsDirectory(), c.kept) << c.display;
  }
  // chain() appends the message to the display text, so the message appears twice here.
  EXPECT_EQ(Error::write("w").chain(), "Write error: w: w");
}

TEST(OciModel, ManifestReadingAndTheCompactImportManifest) {
  const std::string manifest =
      R"({"schemaVersion":2,"mediaType":"m","config":{"mediaType":"c","digest":"d","size":3},)"
      R"("layers":[{"mediaType":"l","digest":"e","size":4,"urls":["u"],"annotations":{"k":"v"}}],"other":[1]})";
  // Unknown fields such as "other", "urls" and "annotations" are ignored while the known ones are
  // read.
  auto read = downloader::oci::model::read_manifest(manifest);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->config.digest, "d");
  ASSERT_EQ(read->layers.size(), 1u);
  EXPECT_EQ(read->layers[0].size, 4u);
  // Refused: a schemaVersion of 256, a manifest without config, and a duplicated key.
  for (const char* refused : {R"({"schemaVersion":256,"config":{"mediaType":"c","digest":"d","size":3},"layers":[]})",
                              R"({"schemaVersion":2,"layers":[]})",
                              R"({"schemaVersion":2,"schemaVersion":2,"config":{"mediaType":"c","digest":"d","size":3},"layers":[]})"}) {
    EXPECT_FALSE(downloader::oci::model::read_manifest(refused)) << refused;
  }
  EXPECT_FALSE(downloader::oci::model::read_image(R"({"rootfs":{"type":"layers"}})"));
  EXPECT_FALSE(downloader::oci::read_token_response(R"({"token":"t"})"));
  // The import manifest is compact, with keys in the order config, repotags, layers.
  EXPECT_EQ(downloader::oci::docker::write_import_manifest({"abc", {"h:1/r:t"}, {"x/layer.tar", "y/layer.tar"}}),
            R"([{"config":"abc","repotags":["h:1/r:t"],"layers":["x/layer.tar","y/layer.tar"]}])");
}

// One archive entry as read back. mode holds only the permission bits.
struct TarEntry {
  std::string name;
  bool directory;
  std::string content;
  mode_t mode;
  time_t mtime;
};

std::vector<TarEntry> readTar(const std::string& path, int* format) {
  std::vector<TarEntry> entries;
  archive* a = archive_read_new();
  // All formats are enabled, so the detected format is a real result and not forced to tar.
  archive_read_support_format_all(a);
  if (archive_read_open_filename(a, path.c_str(), 10240) != ARCHIVE_OK) return entries;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    *format = archive_format(a);
    TarEntry e{archive_entry_pathname(entry), archive_entry_filetype(entry) == AE_IFDIR, "",
               archive_entry_perm(entry), archive_entry_mtime(entry)};
    char buffer[4096];
    la_ssize_t n = 0;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) e.content.append(buffer, static_cast<std::size_t>(n));
    entries.push_back(e);
  }
  archive_read_free(a);
  return entries;
}

TEST(OciImageArchive, GnuTarWithDirectoriesFirstModesTimesAndLinksFollowed) {
  const edge_testing::TempDir dir("ocitar");
  const fs::path build = dir.file("build");
  // bb is created before aa, so a correct order can only come from sorting, not from creation
  // order.
  fs::create_directories(build / "bb");
  fs::create_directories(build / "aa");
  std::ofstream(build / "aa" / "layer.tar") << "layer bytes";
  ::chmod((build / "aa" / "layer.tar").c_str(), 0640);
  const timespec times[2] = {{1000000, 0}, {1000000, 0}};
  ::utimensat(AT_FDCWD, (build / "aa" / "layer.tar").c_str(), times, 0);
  fs::create_symlink("../aa/layer.tar", build / "bb" / "layer.tar");
  std::ofstream(build / "manifest.json") << "[]";

  const std::string archive = dir.file("image.tar");
  // The target is pre-filled with longer content, so any leftover tail would appear in what is
  // read back.
  std::ofstream(archive) << std::string(50000, 'x');  // an older, longer archive
  ASSERT_TRUE(dl::write_image_archive(build, archive));
  int format = 0;
  const auto entries = readTar(archive, &format);
  EXPECT_EQ(format, ARCHIVE_FORMAT_TAR_GNUTAR);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // The root comes first, each directory precedes its contents, and names are sorted.
  EXPECT_EQ(names, (std::vector<std::string>{"./", "./aa/", "./aa/layer.tar", "./bb/", "./bb/layer.tar",
                                             "./manifest.json"}));
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_TRUE(entries[0].directory);
  EXPECT_EQ(entries[2].content, "layer bytes");
  EXPECT_EQ(entries[2].mode, 0640u);
  EXPECT_EQ(entries[2].mtime, 1000000);
  EXPECT_FALSE(entries[4].directory);
  // The symlink is followed and stored as a regular file holding its target's bytes.
  EXPECT_EQ(entries[4].content, "layer bytes");  // the link's target, as a file

  fs::create_symlink("../nowhere", build / "dangling");
  // A dangling symlink cannot be followed, so writing the archive fails with a write error.
  EXPECT_EQ(dl::write_image_archive(build, archive).error().kind, Error::Kind::WriteError);
}

// Runs one whole call on an io_context of its own.
tl::expected<downloader::oci::ItemResults, Error> download(const std::vector<OciDownloadItem>& items,
                                                           const std::string& downloadDir,
                                                           asio::thread_pool& pool) {
  asio::io_context io;
  std::optional<tl::expected<downloader::oci::ItemResults, Error>> result;
  // No request is made in these cases: the client and engine are never used.
  const dl::Services services{updater::http_client::HttpClient(nullptr), nullptr, &pool};
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result = co_await downloader::oci::oci_download(items, downloadDir, services); },
      asio::detached);
  io.run();
  return std::move(*result);
}

// Every item points at the same registry host, port 1, and repository test/img with empty
// credentials. No case here gets as far as connecting.
OciDownloadItem item(std::string name, std::string version, std::string digest = kDigestA) {
  return {std::move(name), std::move(version), "127.0.0.1:1", "test/img", std::move(digest), {}, "img"};
}

TEST(OciDownload, ModuleDirectoryAndDigestAreCheckedBeforeAnythingIsMade) {
  const updater::log::CaptureLog log;
  asio::thread_pool pool(1);
  const edge_testing::TempDir dir("ocis");
  const std::string downloadDir = dir.file("dl");

  // An empty item list succeeds with no results and creates no directory at all.
  auto nothing = download({}, downloadDir, pool);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  EXPECT_TRUE(log.contains("Nothing to do"));
  EXPECT_FALSE(fs::exists(downloadDir));

  struct Case {
    OciDownloadItem item;
    Error::Kind kind;
  };
  // Names or versions containing "..", a slash or a NUL are refused as write errors. Digests not
  // of the strict sha256 form are refused as hash errors.
  const std::vector<Case> cases{{item("../x", "1"), Error::Kind::WriteError},
                                {item("web", "a/b"), Error::Kind::WriteError},
                                {item("web", std::string("1\0x", 3)), Error::Kind::WriteError},
                                {item("web", "1", "sha256:../../x"), Error::Kind::HashError},
                                {item("web", "1", "sha256:" + std::string(64, 'A')), Error::Kind::HashError},
                                {item("web", "1", "latest"), Error::Kind::HashError}};
  std::vector<OciDownloadItem> items;
  for (const auto& c : cases) items.push_back(c.item);
  auto results = download(items, downloadDir, pool);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Results come back in input order, each paired with its item.
    EXPECT_EQ((*results)[i].first, cases[i].item);
    ASSERT_FALSE((*results)[i].second) << i;
    EXPECT_EQ((*results)[i].second.error().kind, cases[i].kind) << (*results)[i].second.error().display();
  }
  // Nothing but the (emptied) oci directory exists.
  std::vector<fs::path> made;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) made.push_back(entry.path());
  // The oci directory is still created, but no module directory is made for any refused item.
  EXPECT_EQ(made, (std::vector<fs::path>{fs::path(downloadDir), fs::path(downloadDir) / "oci"}));
}

TEST(OciDownload, CleanUpKeepsResumableDirectoriesAndRemovesEverythingElse) {
  const updater::log::CaptureLog log;
  asio::thread_pool pool(1);
  const edge_testing::TempDir dir("ocic");
  const fs::path oci = dir.file("dl/oci");
  // web_1.2 fails with a hash error (kept); the rest belongs to no item.
  fs::create_directories(oci / "web_1.2" / "build");
  fs::create_directories(oci / "old_1" / "build" / "x");
  std::ofstream(oci / "stray") << "file";
  fs::create_directories(dir.file("outside"));
  std::ofstream(dir.file("outside/keep")) << "keep";
  fs::create_directory_symlink(dir.file("outside"), oci / "link");

  // "latest" makes the item fail with a hash error, so its directory web_1.2 is kept. Every other
  // entry under oci belongs to no item and is removed.
  auto results = download({item("web", "1.2", "latest")}, dir.file("dl"), pool);
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_TRUE(fs::exists(oci / "web_1.2" / "build"));
  EXPECT_FALSE(fs::exists(oci / "old_1"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(oci / "stray")));
  // The symlink itself is removed without following it, so the file it points to survives.
  EXPECT_FALSE(fs::exists(fs::symlink_status(oci / "link")));
  EXPECT_EQ(edge_testing::readFile(dir.file("outside/keep")), "keep");
  EXPECT_TRUE(log.contains("dir '" + (oci / "web_1.2").string() + "' is kept"));
  // A removed stray entry is logged with the same message as a successfully imported one.
  EXPECT_TRUE(log.contains("dir '" + (oci / "stray").string() + "' is imported successfully and will be deleted"));
  EXPECT_TRUE(log.contains("Create oci directory \"" + oci.string() + "\""));

  // An oci directory that cannot be made fails the whole call.
  std::ofstream(dir.file("file_dl")) << "x";
  auto whole = download({item("web", "1.2")}, dir.file("file_dl"), pool);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind, Error::Kind::WriteError);
}

TEST(OciDownload, ModuleDirectoryIsTheOciDirectoryJoinedWithNameAndVersion) {
  // The module directory name is the item's name and version joined by an underscore.
  EXPECT_EQ(downloader::oci::format_module_dir("/data/dl/oci", item("web", "1.2")), fs::path("/data/dl/oci/web_1.2"));
}

}  // namespace

/*
 * Builds the image tar with libarchive, writing to an open file descriptor. write_image_archive
 * opens the output and hands its descriptor to an ArchiveWriter. The writer walks the build
 * directory with addTree and finishes with close, so errors in the trailing blocks are reported.
 * addTree writes each directory's own entry before its sorted children and recurses into
 * subdirectories. addEntry writes one header and then streams a regular file's bytes through a
 * reused 64 KiB buffer. The first failure stops the walk and is returned as a WriteError.
 */
#include "updater/backend/downloader/oci/image_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace downloader::oci::download {
namespace {

using errors::Error;

constexpr std::size_t kChunk = 64 * 1024;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

class ArchiveWriter {
 public:
  explicit ArchiveWriter(int fd) : archive_(archive_write_new(), archive_write_free), buffer_(kChunk) {
    archive_write_set_format_gnutar(archive_.get());
    // A final block size of 1 stops libarchive from padding the last block to a full record, so
    // the file ends right after the tar end-of-archive marker.
    archive_write_set_bytes_in_last_block(archive_.get(), 1);
    // The result is only stored; callers must check opened before adding entries.
    ok_ = archive_write_open_fd(archive_.get(), fd) == ARCHIVE_OK;
  }
  bool opened() const { return ok_; }
  // libarchive may have no message set; the fallback keeps the error text non-empty.
  std::string error() { return archive_error_string(archive_.get()) ? archive_error_string(archive_.get()) : "archive error"; }

  // One directory and, in name order, everything below it.
  tl::expected<void, Error> addTree(const std::filesystem::path& dir, const std::string& name) {
    if (auto added = addEntry(dir, name); !added) return added;
    std::vector<std::string> children;
    std::error_code ec;
    // Names are collected and sorted so the archive order does not depend on the order in which
    // the file system lists entries.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      children.push_back(it->path().filename().string());
    }
    if (ec) return tl::unexpected(Error::write("cannot read " + dir.string() + ": " + ec.message()));
    // Byte-wise order, so for example "b1" comes before "manifest.json"; a directory's own entry
    // was already written above, before any of these.
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
      const auto path = dir / child;
      struct stat info {};
      // stat follows links, so a link to a directory is descended into and a dangling link fails
      // here.
      if (::stat(path.c_str(), &info) != 0) return tl::unexpected(systemError("cannot stat", path));
      const std::string childName = name + child;
      // Directory names carry a trailing slash: build_dir/abc/layer.tar is stored as
      // "./abc/layer.tar", after "./abc/".
      auto added = S_ISDIR(info.st_mode) ? addTree(path, childName + "/") : addEntry(path, childName);
      if (!added) return added;
    }
    return {};
  }

  tl::expected<void, Error> close() {
    if (archive_write_close(archive_.get()) != ARCHIVE_OK) return tl::unexpected(Error::write(error()));
    return {};
  }

 private:
  static Error systemError(const std::string& what, const std::filesystem::path& path) {
    return Error::write(what + " " + path.string() + ": " + std::strerror(errno));
  }

  // Follows a symbolic link: the entry takes the target's kind and content.
  tl::expected<void, Error> addEntry(const std::filesystem::path& path, const std::string& name) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return tl::unexpected(systemError("cannot stat", path));
    // Anything other than a directory or regular file, such as a socket or device, stops the
    // archive.
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
      return tl::unexpected(Error::write("not a file or directory: " + path.string()));
    }
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_copy_stat(entry.get(), &info);
    archive_entry_set_pathname(entry.get(), name.c_str());
    // A directory's st_size is often not zero, but a tar directory entry carries no data.
    if (S_ISDIR(info.st_mode)) archive_entry_set_size(entry.get(), 0);
    Fd file{-1};
    if (S_ISREG(info.st_mode)) {
      // Opened before the header is written, so a file that cannot be opened fails without leaving
      // a header with no data after it.
      file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (file.fd < 0) return tl::unexpected(systemError("cannot open", path));
    }
    if (archive_write_header(archive_.get(), entry.get()) != ARCHIVE_OK) return tl::unexpected(Error::write(error()));
    // Directories end here; only regular files have an open descriptor.
    if (file.fd < 0) return {};
    // The header already promised st_size bytes, so exactly that many are copied even if the file
    // has grown since stat.
    auto remaining = static_cast<std::uint64_t>(info.st_size);
    while (remaining > 0) {
      const ssize_t n = ::read(file.fd, buffer_.data(), std::min<std::uint64_t>(buffer_.size(), remaining));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return tl::unexpected(systemError("cannot read", path));
      // A file that shrank while being packed would make the header lie.
      if (n == 0) return tl::unexpected(Error::write("file shrank while packing: " + path.string()));
      // archive_write_data returns the bytes it accepted; anything other than n is a write
      // failure.
      if (archive_write_data(archive_.get(), buffer_.data(), static_cast<std::size_t>(n)) != n) {
        return tl::unexpected(Error::write(error()));
      }
      remaining -= static_cast<std::uint64_t>(n);
    }
    return {};
  }

  std::unique_ptr<archive, decltype(&archive_write_free)> archive_;
  // Reused for every file, so memory stays at one chunk whatever the file sizes.
  std::vector<char> buffer_;
  bool ok_ = false;
};

}  // namespace

tl::expected<void, Error> write_image_archive(const std::filesystem::path& build_dir,
                                              const std::filesystem::path& archive) {
  // The output is truncated, so an archive left from an earlier run is replaced.
  Fd out{::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (out.fd < 0) return tl::unexpected(Error::write("cannot open " + archive.string() + ": " + std::strerror(errno)));
  // Declared after out so it is destroyed first, while the descriptor is still open.
  ArchiveWriter writer(out.fd);
  if (!writer.opened()) return tl::unexpected(Error::write(writer.error()));
  // The root is stored as "./", so every entry reads "./<path>" relative to the build directory.
  if (auto added = writer.addTree(build_dir, "./"); !added) return added;
  // An explicit close surfaces errors from flushing the final blocks, which destruction alone
  // would not report.
  return writer.close();
}

}  // namespace downloader::oci::download

// A temporary folder of one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace edge_testing {

class TempDir {
 public:
  // Made under /tmp with a short name, since unix socket paths hold at most
  // 107 bytes; the prefix tells whose folder it is.
  explicit TempDir(const std::string& prefix = "edge");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of a file or socket in the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace edge_testing

#pragma once

#include <string>

#include "updater/common/debug/debug_writer.h"

namespace updater::states {

// Where a module's image lives; the digest is the digest part of the update
// list's image reference.
struct RepoImageRef {
  std::string registry;
  std::string repository;
  std::string repo_digest;

  friend bool operator==(const RepoImageRef&, const RepoImageRef&) = default;
};

void debugFmt(debug::DebugWriter& w, const RepoImageRef& ref);
std::size_t hashValue(const RepoImageRef& ref) noexcept;

}  // namespace updater::states

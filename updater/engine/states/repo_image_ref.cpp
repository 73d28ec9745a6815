/*
 * Gives RepoImageRef a debug form and a hash over its three fields.
 */
#include "updater/engine/states/repo_image_ref.h"

#include "updater/engine/states/hash_combine.h"

namespace updater::states {

void debugFmt(debug::DebugWriter& w, const RepoImageRef& r) {
  debug::DebugStruct(w, "RepoImageRef")
      .field("registry", r.registry)
      .field("repository", r.repository)
      .field("repo_digest", r.repo_digest)
      .finish();
}

// Hashes the same fields that defaulted equality compares, so equal refs hash equally. The fields
// are combined in order starting from zero.
std::size_t hashValue(const RepoImageRef& r) noexcept {
  std::size_t seed = 0;
  hashCombine(seed, r.registry);
  hashCombine(seed, r.repository);
  hashCombine(seed, r.repo_digest);
  return seed;
}

}  // namespace updater::states

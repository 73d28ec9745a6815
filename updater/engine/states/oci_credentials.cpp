#include "updater/engine/states/oci_credentials.h"

#include "updater/engine/states/hash_combine.h"

namespace updater::states {

void debugFmt(debug::DebugWriter& w, const OciCredentials& c) {
  // One line also in the alternate form; the password is never rendered.
  w.write("(server: ");
  w.write(c.registry);
  w.write(", username: ");
  w.write(c.user);
  w.write(", password: ******* )");
}

std::size_t hashValue(const OciCredentials& c) noexcept {
  std::size_t seed = 0;
  hashCombine(seed, c.registry);
  hashCombine(seed, c.user);
  hashCombine(seed, c.password);
  return seed;
}

}  // namespace updater::states

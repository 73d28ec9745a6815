/*
 * Builds a module's import image reference, and gives Module a debug form and a hash over every
 * field.
 */
#include "updater/engine/states/module.h"

#include "updater/engine/states/hash_combine.h"

namespace updater::states {

// Joins the parts as registry/repository:version and writes each '+' in the version as "-RP-";
// ("r", "m", "1.0+2") gives "r/m:1.0-RP-2".
std::string importImageRef(std::string_view registry, std::string_view repository, std::string_view version) {
  std::string ref;
  ref.append(registry).append("/").append(repository).append(":");
  for (char c : version) {
    if (c == '+') {
      ref += "-RP-";
    } else {
      ref += c;
    }
  }
  return ref;
}

void debugFmt(debug::DebugWriter& w, const Module& m) {
  debug::DebugStruct(w, "Module")
      .field("name", m.name)
      .field("version", m.version)
      .field("image_id", m.image_id)
      .field("parameters", m.parameters)
      .field("startup_order", m.startup_order)
      .field("download_ref", m.download_ref)
      .field("import_image_ref", m.import_image_ref)
      .finish();
}

std::size_t hashValue(const Module& m) noexcept {
  std::size_t seed = 0;
  hashCombine(seed, m.name);
  hashCombine(seed, m.version);
  hashCombine(seed, m.image_id);
  // A module without parameters mixes in a fixed value instead, so that field still moves the seed
  // in a set order.
  hashCombine(seed, m.parameters ? hashValue(*m.parameters) : std::size_t{0x51});
  hashCombine(seed, m.startup_order);
  hashCombine(seed, hashValue(m.download_ref));
  hashCombine(seed, m.import_image_ref);
  return seed;
}

}  // namespace updater::states

/*
 * Debug rendering and hashing for ModuleParameters, kept in step with its defaulted equality. Both
 * walk every field in declaration order, so two parameter sets that compare equal produce the same
 * seed. Each nested port mapping is hashed through its own hashValue before being folded in.
 */
#include "updater/engine/states/module_parameters.h"

#include "updater/engine/states/hash_combine.h"

namespace updater::states {

void debugFmt(debug::DebugWriter& w, const ModuleParameters& p) {
  debug::DebugStruct(w, "ModuleParameters")
      .field("env", p.env)
      .field("cpu_shares", p.cpu_shares)
      .field("memory_limit", p.memory_limit)
      .field("port_bindings", p.port_bindings)
      .field("security_options", p.security_options)
      .finish();
}

// The seed starts at zero and each value is folded in turn. Vector order therefore counts: env
// {("A","1"),("B","2")} and {("B","2"),("A","1")} give different seeds, just as equality tells
// them apart.
std::size_t hashValue(const ModuleParameters& p) noexcept {
  std::size_t seed = 0;
  for (const auto& [name, value] : p.env) {
    hashCombine(seed, name);
    hashCombine(seed, value);
  }
  hashCombine(seed, p.cpu_shares);
  hashCombine(seed, p.memory_limit);
  // Each mapping's own hash is folded in with a shift-and-xor step rather than hashCombine.
  for (const auto& mapping : p.port_bindings) seed ^= hashValue(mapping) + (seed << 6);
  // The presence flag is folded first so that an absent option list and an empty one hash apart,
  // as equality also separates them.
  hashCombine(seed, p.security_options.has_value());
  if (p.security_options) {
    for (const auto& option : *p.security_options) hashCombine(seed, option);
  }
  return seed;
}

}  // namespace updater::states

/*
 * Gives ChangeType its debug output and its hash. Both visit the variant with one handler for each
 * of its four alternatives, so a new alternative needs a handler in both.
 */
#include "updater/engine/states/change_type.h"

#include "updater/engine/states/hash_combine.h"

#include "updater/common/util/overloaded.h"

namespace updater::states {

namespace {
using util::Overloaded;
}  // namespace

void debugFmt(debug::DebugWriter& w, const ChangeType& change) {
  std::visit(Overloaded{
                 [&](const ChangeType::Add& v) { debug::DebugTuple(w, "Add").field(v.module).finish(); },
                 [&](const ChangeType::Unchanged& v) { debug::DebugTuple(w, "Unchanged").field(v.module).finish(); },
                 [&](const ChangeType::Update& v) {
                   // Update and Remove print as structs with named fields; Add and Unchanged print
                   // as one-field tuples.
                   debug::DebugStruct(w, "Update").field("from_version", v.from_version).field("to", v.to).finish();
                 },
                 [&](const ChangeType::Remove& v) {
                   debug::DebugStruct(w, "Remove").field("name", v.name).field("version", v.version).finish();
                 },
             },
             change.value());
}

std::size_t hashValue(const ChangeType& change) noexcept {
  // Seeding with the alternative's index keeps an Add and an Unchanged of the same module apart,
  // since their fields hash alike.
  std::size_t seed = change.value().index();
  std::visit(Overloaded{
                 [&](const ChangeType::Add& v) { hashCombine(seed, hashValue(v.module)); },
                 [&](const ChangeType::Unchanged& v) { hashCombine(seed, hashValue(v.module)); },
                 [&](const ChangeType::Update& v) {
                   // Plain strings go into hashCombine directly, while modules first go through
                   // their own hashValue.
                   hashCombine(seed, v.from_version);
                   hashCombine(seed, hashValue(v.to));
                 },
                 [&](const ChangeType::Remove& v) {
                   hashCombine(seed, v.name);
                   hashCombine(seed, v.version);
                 },
             },
             change.value());
  return seed;
}

}  // namespace updater::states

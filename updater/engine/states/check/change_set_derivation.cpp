/*
 * Builds the ChangeSet in two passes, each doing a linear search of the other list. Each desired
 * module is looked up among the installed ones by name, then each installed entry that no desired
 * module names is marked for removal.
 */
#include "updater/engine/states/check/change_set_derivation.h"

#include <algorithm>

namespace updater::states::check {

ChangeSet derive_change_set(const std::vector<Module>& desired, const installer::ModuleDescriptors& installed) {
  ChangeSet set;
  for (const auto& module : desired) {
    const auto found = std::find_if(installed.begin(), installed.end(),
                                    [&](const installer::ModuleDescriptor& entry) { return entry.name == module.name; });
    if (found == installed.end()) {
      set.changes.insert(ChangeType::Add{module});
    } else if (found->version == module.version) {
      set.changes.insert(ChangeType::Unchanged{module});
    } else {
      // Example: installed a 1.0, desired a 2.0 and b 1.0 give Update{"1.0", a 2.0} and Add b 1.0;
      // an installed c would add Remove{"c", its version}.
      set.changes.insert(ChangeType::Update{found->version, module});
    }
  }
  for (const auto& entry : installed) {
    const bool wanted =
        std::any_of(desired.begin(), desired.end(), [&](const Module& module) { return module.name == entry.name; });
    if (!wanted) set.changes.insert(ChangeType::Remove{entry.name, entry.version});
  }
  return set;
}

}  // namespace updater::states::check

#pragma once

#include <vector>

#include "updater/backend/installer/module_descriptor.h"
#include "updater/engine/states/change_set.h"
#include "updater/engine/states/module.h"

namespace updater::states::check {

// The changes that take the installed modules to the desired ones. Modules
// are matched by name (byte for byte); the first installed entry of a name
// decides between Unchanged and Update, and an installed name that no
// desired module has is removed.
ChangeSet derive_change_set(const std::vector<Module>& desired, const installer::ModuleDescriptors& installed);

}  // namespace updater::states::check

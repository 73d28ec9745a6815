// The update list's modules as the engine's desired modules.
#pragma once

#include "updater/backend/api/updatelist/update_list.h"
#include "updater/engine/states/module.h"

namespace updater::api::deployments::mapping {

// Every field of the engine's module: image_id from "imageId", startup order
// 1 when the list gives none, the import image name with "+" as "-RP-".
states::Module to_module(const updatelist::Module& module);

}  // namespace updater::api::deployments::mapping

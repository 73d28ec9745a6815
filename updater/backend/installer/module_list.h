// deployd's module deployment document: read strictly (exact names, no
// duplicate member, nothing after the document; members not listed are
// ignored), written compactly in a fixed member order.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "updater/backend/api/updatelist/json_error.h"
#include "updater/backend/installer/module_descriptor.h"

namespace updater::installer::module_list {

// The modules of the document (text, already valid UTF-8).
tl::expected<ModuleDescriptors, api::updatelist::JsonError> read_module_list(std::string_view text);

// The document that sets exactly these modules; a later descriptor of a name
// replaces an earlier one.
std::string write_module_list(const ModuleDescriptors& modules);

}  // namespace updater::installer::module_list

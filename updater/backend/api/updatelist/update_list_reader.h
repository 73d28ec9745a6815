// Reading the update list from the backend's JSON by one set of rules:
// exact member names, unknown members ignored, a member twice refused,
// required members checked at the closing brace in table order, integers
// without fraction or exponent and within range, choices with exactly one
// member, nothing but white space after the document. A refusal is one
// JsonError naming the offending member or value, with line and column.
#pragma once

#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

#include "updater/backend/api/updatelist/json_error.h"
#include "updater/backend/api/updatelist/json_reader.h"
#include "updater/backend/api/updatelist/update_list.h"

namespace updater::api::updatelist {

// A plain list: the body already decoded as UTF-8 text.
tl::expected<UpdateList, JsonError> read_update_list_text(std::string_view text);
// The claims of a signed list: bytes, whose strings must be valid UTF-8.
tl::expected<UpdateList, JsonError> read_update_list_bytes(std::string_view bytes);

// The member readers with checks of their own (they throw JsonError through
// the reader, like every record reader).
std::uint16_t read_host_port(JsonReader& reader);
RepoImageRef read_imageref(JsonReader& reader);

}  // namespace updater::api::updatelist

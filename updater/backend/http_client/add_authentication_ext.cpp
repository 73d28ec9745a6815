#include "updater/backend/http_client/add_authentication_ext.h"

#include "updater/backend/encoding/base64.h"

namespace updater::http_client {

Request AddAuthenticationExt::set_authentication(Request request,
                                                 const std::optional<settings::Authentication>& authentication) {
  if (!authentication) return request;
  const std::string credentials = authentication->user + ":" + authentication->pass;
  request.header("Authorization", "Basic " + encoding::encode_base64(std::string_view(credentials)), true);
  return request;
}

}  // namespace updater::http_client

// The gRPC server settings of the diagnostics service.
#pragma once

#include "routinegate/service/grpc_server_core/server_config.h"

namespace iot_connector {

const grpc_server_core::ServerConfig& serverConfig();

}  // namespace iot_connector

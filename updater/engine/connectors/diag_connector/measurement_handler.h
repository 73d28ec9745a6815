// The measurement stream of the routine gate connector: registers measurement
// 0x0369 and answers its requests with the update-status record.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "diagnostic_messages.pb.h"
#include "updater/engine/connectors/grpc/bidi_stream.h"
#include "updater/engine/connectors/grpc/connect.h"
#include "updater/engine/diagnostics/measurement.h"

namespace connectors::diag_connector::measurement_handler {

using Request = diagnostic_messages::V0::MeasurementIotToPlatformMsg;
using Response = diagnostic_messages::V0::MeasurementPlatformToIotMsg;
using Stream = grpc::BidiStream<Request, Response>;

constexpr std::uint64_t kUpdateStatus = 0x0369;

// The kind of measurement asked for.
enum class MeasurementRequest { Measurement0369 };

// A copy of the record behind the measurement. Called on the transport's queue thread.
using MeasurementCallback = std::function<updater::diagnostics::Measurement(MeasurementRequest)>;

Request registrationMessage();
boost::asio::awaitable<grpc::Registration> handle_connect_measurement(Stream& stream);
grpc::MessageHandler<Request, Response> new_message_handler(const MeasurementCallback& measure);

std::string describe(const Response& message);

}  // namespace connectors::diag_connector::measurement_handler

template <>
struct fmt::formatter<connectors::diag_connector::measurement_handler::MeasurementRequest>
    : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(connectors::diag_connector::measurement_handler::MeasurementRequest, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format("Measurement0369", ctx);
  }
};

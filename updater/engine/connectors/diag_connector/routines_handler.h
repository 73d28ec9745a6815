// The routine stream of the routine gate connector: registers routine 0x0334
// and answers every request on it with exactly one start answer for 0x0334.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "diagnostic_messages.pb.h"
#include "updater/engine/connectors/grpc/bidi_stream.h"
#include "updater/engine/connectors/grpc/connect.h"

namespace connectors::diag_connector::routines_handler {

using Request = diagnostic_messages::V0::RoutinesIotToPlatformMsg;
using Response = diagnostic_messages::V0::RoutinesPlatformToIotMsg;
using Stream = grpc::BidiStream<Request, Response>;

constexpr std::uint64_t kUpdateRoutine = 0x0334;

// Called when routine 0x0334 is to start; whether the check was queued. Never waits.
using RoutineCallback = std::function<bool()>;

Request registrationMessage();
boost::asio::awaitable<grpc::Registration> handle_connect_routine(Stream& stream);
grpc::MessageHandler<Request, Response> new_message_handler(const RoutineCallback& onStart);

// How a message shows in the log lines.
std::string describe(const Response& message);

}  // namespace connectors::diag_connector::routines_handler

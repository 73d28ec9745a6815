// The messages between the runtime of a program and a client in another
// process, over a unix stream socket.
//
// Each message is a frame: a 32-bit big-endian body length, then the body.
// A body starts with one type byte; its fields use the codec of the method
// arguments (big-endian integers, counted blobs and texts).
//
//   kCall       u32 call id, text service, text instance, u16 method, blob arguments
//               (client to runtime: call an offered instance; runtime to
//               client: call an instance that the client provides)
//   kReply      u32 call id, u8 outcome, then by outcome:
//               kValue blob result | kApplicationError u32 code, text, blob data |
//               kBrokenPromise | kNotAvailable text | kFailed text
//   kOffer      u32 offer id (chosen by the client), text service, text instance;
//               answered by a kReply with the offer id as call id
//   kStopOffer  u32 offer id
//   kPublish    u32 offer id, u16 field, blob value
//
// Everything read is checked: a body longer than kMaxFrame, an unknown type
// or outcome, or fields that do not fill the body exactly end the
// connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ara/com/internal/codec.h"
#include "ara/com/internal/service_host.h"

namespace ara::com::remote {

using internal::Bytes;

inline constexpr std::size_t kMaxFrame = 1 << 20;

enum class MessageType : std::uint8_t { kCall = 1, kReply = 2, kOffer = 3, kStopOffer = 4, kPublish = 5 };
enum class Outcome : std::uint8_t {
  kValue = 0,
  kApplicationError = 1,
  kBrokenPromise = 2,
  kNotAvailable = 3,
  kFailed = 4,
};

struct CallMessage {
  std::uint32_t id = 0;
  internal::ServiceKey key;
  std::uint16_t method = 0;
  Bytes args;
};
struct ReplyMessage {
  std::uint32_t id = 0;
  internal::Reply reply;
};
struct OfferMessage {
  std::uint32_t id = 0;
  internal::ServiceKey key;
};
struct StopOfferMessage {
  std::uint32_t id = 0;
};
struct PublishMessage {
  std::uint32_t id = 0;
  std::uint16_t field = 0;
  Bytes value;
};

Bytes Encode(const CallMessage& m);
// The reply's error becomes an outcome: application errors keep text, code
// and data; a broken promise stays one; anything else keeps its text.
Bytes Encode(const ReplyMessage& m);
Bytes Encode(const OfferMessage& m);
Bytes Encode(const StopOfferMessage& m);
Bytes Encode(const PublishMessage& m);

// The type of a body; DecodeError when it has none or an unknown one.
MessageType TypeOf(const Bytes& body);
CallMessage DecodeCall(const Bytes& body);
// Errors come back as ApplicationError, std::future_error (broken_promise),
// ServiceNotAvailable or CallFailed.
ReplyMessage DecodeReply(const Bytes& body);
OfferMessage DecodeOffer(const Bytes& body);
StopOfferMessage DecodeStopOffer(const Bytes& body);
PublishMessage DecodePublish(const Bytes& body);

// Writes one frame; false when the socket failed.
bool WriteFrame(int fd, const Bytes& body);
// Reads one frame; nothing at the end of the stream, on a socket error or
// when the peer announces a body longer than kMaxFrame.
std::optional<Bytes> ReadFrame(int fd);

}  // namespace ara::com::remote

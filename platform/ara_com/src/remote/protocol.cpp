/*
 * Defines the wire form of five link messages, each a type byte followed by fields written with
 * the shared Writer, plus the length-prefixed framing that carries them over a socket. Replies
 * carry an outcome byte, either a value blob or one of several error kinds. This lets a callee's
 * exception be rebuilt on the caller's side as a matching exception type. Every decoder checks the
 * type byte first and calls End on its reader after the last field.
 */
#include "ara/com/remote/protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "ara/com/application_error.h"

namespace ara::com::remote {

using internal::DecodeError;
using internal::Reader;
using internal::Writer;

namespace {

Writer Start(MessageType type) {
  Writer w;
  w.U8(static_cast<std::uint8_t>(type));
  return w;
}

Reader Body(const Bytes& body, MessageType expected) {
  if (TypeOf(body) != expected) throw DecodeError("protocol - unexpected message type");
  // The reader starts past the type byte that TypeOf has already checked.
  return Reader(body.data() + 1, body.size() - 1);
}

internal::ServiceKey ReadKey(Reader& r) {
  internal::ServiceKey key;
  key.service = r.Text();
  key.instance = r.Text();
  return key;
}

// Rethrowing selects the outcome by exception type. An error matching several clauses takes the
// first, so the more specific handlers stand before std::exception.
void WriteError(Writer& w, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ac::com::cpp_binding::Application_error_exception& e) {
    // The field order here (code, text, blob) must match the reads in DecodeReply.
    w.U8(static_cast<std::uint8_t>(Outcome::kApplicationError))
        .U32(static_cast<std::uint32_t>(e.error_code()))
        .Text(e.what())
        .Blob(e.serialize());
  } catch (const std::future_error& e) {
    // Only broken_promise gets its own outcome, which is what ReplyOnce sends when a callee drops
    // its reply. Other future errors travel as plain failures with text.
    if (e.code() == std::future_errc::broken_promise) {
      w.U8(static_cast<std::uint8_t>(Outcome::kBrokenPromise));
    } else {
      w.U8(static_cast<std::uint8_t>(Outcome::kFailed)).Text(e.what());
    }
  } catch (const ServiceNotAvailable& e) {
    w.U8(static_cast<std::uint8_t>(Outcome::kNotAvailable)).Text(e.what());
  } catch (const std::exception& e) {
    w.U8(static_cast<std::uint8_t>(Outcome::kFailed)).Text(e.what());
  } catch (...) {
    w.U8(static_cast<std::uint8_t>(Outcome::kFailed)).Text("unknown failure");
  }
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer show up as an error return instead of SIGPIPE.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A failing or zero-byte send ends the write, while partial sends loop on the remainder.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before the requested bytes arrived.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Bytes Encode(const CallMessage& m) {
  // The field order here must match DecodeCall: id, service, instance, method, args.
  return Start(MessageType::kCall)
      .U32(m.id)
      .Text(m.key.service)
      .Text(m.key.instance)
      .U16(m.method)
      .Blob(m.args)
      .bytes();
}

Bytes Encode(const ReplyMessage& m) {
  Writer w = Start(MessageType::kReply);
  w.U32(m.id);
  if (m.reply.error) {
    WriteError(w, m.reply.error);
  } else {
    w.U8(static_cast<std::uint8_t>(Outcome::kValue)).Blob(m.reply.value);
  }
  return std::move(w).bytes();
}

Bytes Encode(const OfferMessage& m) {
  return Start(MessageType::kOffer).U32(m.id).Text(m.key.service).Text(m.key.instance).bytes();
}

Bytes Encode(const StopOfferMessage& m) { return Start(MessageType::kStopOffer).U32(m.id).bytes(); }

Bytes Encode(const PublishMessage& m) {
  return Start(MessageType::kPublish).U32(m.id).U16(m.field).Blob(m.value).bytes();
}

MessageType TypeOf(const Bytes& body) {
  if (body.empty()) throw DecodeError("protocol - empty message");
  std::uint8_t type = body[0];
  // Every value from kCall to kPublish inclusive is accepted, which relies on the message types
  // being numbered contiguously.
  if (type < static_cast<std::uint8_t>(MessageType::kCall) || type > static_cast<std::uint8_t>(MessageType::kPublish)) {
    throw DecodeError("protocol - unknown message type");
  }
  return static_cast<MessageType>(type);
}

CallMessage DecodeCall(const Bytes& body) {
  Reader r = Body(body, MessageType::kCall);
  CallMessage m;
  m.id = r.U32();
  m.key = ReadKey(r);
  m.method = r.U16();
  m.args = r.Blob();
  r.End();
  return m;
}

ReplyMessage DecodeReply(const Bytes& body) {
  Reader r = Body(body, MessageType::kReply);
  ReplyMessage m;
  m.id = r.U32();
  switch (static_cast<Outcome>(r.U8())) {
    case Outcome::kValue:
      m.reply.value = r.Blob();
      break;
    case Outcome::kApplicationError: {
      // The code travels as an unsigned 32-bit value and is read back as signed, matching the cast
      // made in WriteError.
      auto code = static_cast<std::int32_t>(r.U32());
      std::string text = r.Text();
      m.reply.error = std::make_exception_ptr(ApplicationError(std::move(text), code, r.Blob()));
      break;
    }
    case Outcome::kBrokenPromise:
      m.reply.error = std::make_exception_ptr(std::future_error(std::future_errc::broken_promise));
      break;
    case Outcome::kNotAvailable:
      m.reply.error = std::make_exception_ptr(ServiceNotAvailable(r.Text()));
      break;
    case Outcome::kFailed:
      m.reply.error = std::make_exception_ptr(CallFailed(r.Text()));
      break;
    // An unknown outcome byte makes the whole reply undecodable.
    default:
      throw DecodeError("protocol - unknown outcome");
  }
  r.End();
  return m;
}

OfferMessage DecodeOffer(const Bytes& body) {
  Reader r = Body(body, MessageType::kOffer);
  OfferMessage m;
  m.id = r.U32();
  m.key = ReadKey(r);
  r.End();
  return m;
}

StopOfferMessage DecodeStopOffer(const Bytes& body) {
  Reader r = Body(body, MessageType::kStopOffer);
  StopOfferMessage m;
  m.id = r.U32();
  r.End();
  return m;
}

PublishMessage DecodePublish(const Bytes& body) {
  Reader r = Body(body, MessageType::kPublish);
  PublishMessage m;
  m.id = r.U32();
  m.field = r.U16();
  m.value = r.Blob();
  r.End();
  return m;
}

bool WriteFrame(int fd, const Bytes& body) {
  // An oversized body is refused before any byte is written, so this check never leaves the stream
  // mid-frame.
  if (body.size() > kMaxFrame) return false;
  Bytes frame = Writer().U32(static_cast<std::uint32_t>(body.size())).bytes();
  // Header and body are joined into one buffer, so WriteAll sends them as one sequence.
  frame.insert(frame.end(), body.begin(), body.end());
  return WriteAll(fd, frame.data(), frame.size());
}

std::optional<Bytes> ReadFrame(int fd) {
  std::uint8_t header[4];
  if (!ReadAll(fd, header, sizeof header)) return std::nullopt;
  std::size_t size = Reader(header, sizeof header).U32();
  // The length is checked before allocating, so a bad header cannot request a huge buffer.
  if (size > kMaxFrame) return std::nullopt;
  Bytes body(size);
  if (!ReadAll(fd, body.data(), size)) return std::nullopt;
  return body;
}

}  // namespace ara::com::remote

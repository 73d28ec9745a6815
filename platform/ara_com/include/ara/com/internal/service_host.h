// What a party needs to take part in service communication: offer an
// instance that answers calls, publish its field values, and call offered
// instances. The in-process runtime is one host; a client connected to the
// runtime of another process through its socket is another, so the test
// controllers and the simulated diagnostic manager work over either.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "ara/com/internal/codec.h"
#include "ara/com/types.h"

namespace ara::com::internal {

struct ServiceKey {
  std::string service;
  std::string instance;
  auto operator<=>(const ServiceKey&) const = default;
};

// The outcome of one call: the encoded result, or an error (an application
// error, std::future_error for a broken promise, ServiceNotAvailable, ...).
struct Reply {
  Bytes value;
  std::exception_ptr error;
};

// Receives the outcome of one call, at most once. A handler destroyed without
// being called means the call ends unanswered (a broken promise).
using ReplyHandler = std::function<void(Reply)>;

// Runs one incoming call: method id, encoded arguments, and where the
// outcome goes.
using CallSink = std::function<void(std::uint16_t method, Bytes args, ReplyHandler done)>;

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;

  // Makes an instance reachable; returns a token for StopOffer and Publish.
  // Throws std::logic_error when the instance is offered already.
  virtual std::uint64_t Offer(ServiceKey key, CallSink sink, MethodCallProcessingMode mode) = 0;
  // Withdraws an offer; never waits for calls that are running.
  virtual void StopOffer(std::uint64_t offer) = 0;
  // Sets a field's value and notifies its subscribers.
  virtual void Publish(std::uint64_t offer, std::uint16_t field, Bytes value) = 0;
  // Calls a method of an offered instance; done receives the outcome.
  virtual void Call(const ServiceKey& key, std::uint16_t method, Bytes args, ReplyHandler done) = 0;
};

}  // namespace ara::com::internal

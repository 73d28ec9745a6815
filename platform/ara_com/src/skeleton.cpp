/*
 * Links a skeleton object to the runtime: OfferService registers a sink that passes each call to
 * the object's Dispatch, and StopOfferService withdraws it. The sink holds the shared Gate and a
 * raw pointer to the object, so the gate's flags decide whether a late call may still touch the
 * object. Destruction withdraws the offer, marks the gate retired and waits until no call is
 * running.
 */
#include "ara/com/skeleton.h"

#include <condition_variable>
#include <stdexcept>

#include "ara/com/internal/runtime.h"

namespace ara::com::internal::skeleton {

// Lets calls in while the skeleton is offered and counts the running ones,
// so that destruction can wait for them.
struct SkeletonBase::Gate {
  std::mutex mu;
  std::condition_variable idle;
  bool open = false;
  bool retired = false;
  int running = 0;

  bool Enter() {
    std::lock_guard lock(mu);
    // Refused both after withdrawal and once retired, so a call queued before StopOffer never
    // reaches Dispatch.
    if (!open || retired) return false;
    ++running;
    return true;
  }
  void Leave() {
    std::lock_guard lock(mu);
    // Wakes Retire, which waits for the count to reach zero.
    if (--running == 0) idle.notify_all();
  }
};

SkeletonBase::SkeletonBase(std::string_view service, InstanceIdentifier instance, MethodCallProcessingMode mode)
    : service_(service), instance_(std::move(instance)), mode_(mode), gate_(std::make_shared<Gate>()) {
  if (instance_.IsAny()) throw std::invalid_argument("Skeleton - an instance id is required");
  if (mode_ == MethodCallProcessingMode::kPoll) {
    throw std::invalid_argument("Skeleton - polling mode is not supported");
  }
}

SkeletonBase::~SkeletonBase() { Retire(); }

void SkeletonBase::OfferService() {
  std::lock_guard lock(offerMu_);
  // Offering while already offered does nothing.
  if (offer_ != 0) return;
  {
    std::lock_guard gateLock(gate_->mu);
    if (gate_->retired) throw std::logic_error("Skeleton::OfferService - the skeleton is being destroyed");
  }
  auto gate = gate_;
  SkeletonBase* self = this;
  CallSink sink = [gate, self](std::uint16_t method, Bytes args, ReplyHandler done) {
    if (!gate->Enter()) {
      done(Reply{{}, std::make_exception_ptr(ServiceNotAvailable("the instance was withdrawn"))});
      return;
    }
    Reply reply;
    try {
      // An exception from Dispatch is carried back in the reply rather than escaping into the
      // runtime's thread.
      reply = self->Dispatch(method, args);
    } catch (...) {
      reply = Reply{{}, std::current_exception()};
    }
    // Leave comes before done, so Retire waits for Dispatch only, not for the reply handler.
    gate->Leave();
    done(std::move(reply));
  };
  {
    std::lock_guard gateLock(gate_->mu);
    // Opened before Offer because the runtime may route a call as soon as the sink is registered;
    // a failed Offer closes it again.
    gate_->open = true;
  }
  try {
    offer_ = Runtime::Get().Offer(ServiceKey{service_, instance_.ToString()}, std::move(sink), mode_);
  } catch (...) {
    std::lock_guard gateLock(gate_->mu);
    gate_->open = false;
    throw;
  }
}

void SkeletonBase::StopOfferService() {
  std::lock_guard lock(offerMu_);
  if (offer_ == 0) return;
  {
    std::lock_guard gateLock(gate_->mu);
    gate_->open = false;
  }
  Runtime::Get().StopOffer(offer_);
  offer_ = 0;
}

void SkeletonBase::Retire() {
  StopOfferService();
  std::unique_lock lock(gate_->mu);
  gate_->retired = true;
  // Blocks until every call that passed Enter has left; later calls are refused with
  // ServiceNotAvailable.
  gate_->idle.wait(lock, [this] { return gate_->running == 0; });
}

}  // namespace ara::com::internal::skeleton

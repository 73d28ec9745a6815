/*
 * Provides a scriptable diagnostic data distribution service for tests. Each call is answered from
 * a configured Answer, chosen by the first requested id or else the default, and each values
 * request is recorded for Requests. Answers can be held unanswered until StopOffer or delayed; a
 * timer thread sends delayed replies in due-time order. The State is shared with the sink given to
 * the host, so calls that run after the provider is gone find it closed.
 */
#include "ara/com/testing/data_distribution_provider.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "ara/com/internal/runtime.h"

namespace ara::com::testing {

namespace dd = wim::services::diagnosticdatadistribution;
using Service = dd::DiagnosticDataDistribution;
using Clock = std::chrono::steady_clock;

// Shared with the calls the host has queued, which may run after the
// provider is gone; they then find it closed.
struct DataDistributionProvider::State {
  std::mutex mu;
  std::condition_variable wake;
  bool closed = false;
  std::uint64_t offer = 0;
  std::optional<internal::Bytes> hash;
  std::map<std::uint64_t, Answer> answers;
  Answer defaultAnswer;
  std::vector<Request> requests;
  std::vector<internal::ReplyHandler> held;
  // Delayed replies, already encoded, ordered by the time each becomes due.
  std::multimap<Clock::time_point, std::pair<internal::ReplyHandler, internal::Reply>> due;
  std::thread timer;

  void Handle(std::uint16_t method, const internal::Bytes& args, internal::ReplyHandler done) {
    Answer answer;
    {
      std::lock_guard lock(mu);
      // An offer of zero means withdrawn, so calls still queued after StopOffer are refused.
      if (closed || offer == 0) {
        done(internal::Reply{{}, std::make_exception_ptr(ServiceNotAvailable("the provider was withdrawn"))});
        return;
      }
      answer = defaultAnswer;
      if (method == Service::kGetDiagnosticDataValues) {
        Service::ValuesRequest request;
        try {
          request = Service::DecodeGetDiagnosticDataValues(args);
        } catch (const internal::DecodeError& e) {
          done(internal::Reply{{}, std::make_exception_ptr(CallFailed(e.what()))});
          return;
        }
        // Only the first requested id selects an answer: for ids 7 and 9 with an answer set only
        // for 9, the default answer is used.
        if (!request.ids.empty()) {
          if (auto it = answers.find(request.ids.front()); it != answers.end()) answer = it->second;
        }
        requests.push_back(Request{request.first, std::move(request.ids)});
      }
      // Kept until StopOffer drops the handler; the call is never answered.
      if (!answer.respond) {
        held.push_back(std::move(done));
        return;
      }
      // The reply is encoded now, so a later SetAnswer does not change what a delayed call
      // receives.
      if (answer.delay.count() > 0) {
        internal::Reply reply{Service::EncodeOutput({answer.dataValues, dd::DT_diagResult(answer.result)}), nullptr};
        due.emplace(Clock::now() + answer.delay, std::make_pair(std::move(done), std::move(reply)));
        wake.notify_all();
        return;
      }
    }
    // Replied outside the lock so the handler may call back into the provider.
    done(internal::Reply{Service::EncodeOutput({answer.dataValues, dd::DT_diagResult(answer.result)}), nullptr});
  }

  void RunTimer() {
    std::unique_lock lock(mu);
    // Waits until the earliest reply is due or a new one is queued, since a new one may be due
    // sooner.
    while (!closed) {
      if (due.empty()) {
        wake.wait(lock);
        continue;
      }
      auto first = due.begin();
      if (Clock::now() < first->first) {
        wake.wait_until(lock, first->first);
        continue;
      }
      auto item = std::move(first->second);
      due.erase(first);
      // Unlocked while the handler runs, so it may call back into the provider.
      lock.unlock();
      item.first(std::move(item.second));
      lock.lock();
    }
  }
};

DataDistributionProvider::DataDistributionProvider(std::string instance)
    : DataDistributionProvider(internal::Runtime::Get(), std::move(instance)) {}

DataDistributionProvider::DataDistributionProvider(internal::ServiceHost& host, std::string instance)
    : host_(host), instance_(std::move(instance)), state_(std::make_shared<State>()) {
  // The timer gets a raw pointer; the destructor joins it before state_ is released.
  state_->timer = std::thread([state = state_.get()] { state->RunTimer(); });
}

DataDistributionProvider::~DataDistributionProvider() {
  StopOffer();
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
  }
  state_->wake.notify_all();
  state_->timer.join();
  std::lock_guard lock(state_->mu);
  // Delayed replies not yet sent are dropped unanswered.
  state_->due.clear();
}

void DataDistributionProvider::Offer() {
  std::optional<internal::Bytes> hash;
  {
    std::lock_guard lock(state_->mu);
    // A second Offer while offered does nothing.
    if (state_->offer != 0) return;
    hash = state_->hash;
  }
  auto state = state_;
  std::uint64_t offer = host_.Offer(
      internal::ServiceKey{std::string(Service::kServiceName), instance_},
      [state](std::uint16_t method, internal::Bytes args, internal::ReplyHandler done) {
        state->Handle(method, args, std::move(done));
      },
      MethodCallProcessingMode::kEvent);
  {
    std::lock_guard lock(state_->mu);
    // Set only once host Offer returns; calls arriving before that are refused as withdrawn.
    state_->offer = offer;
  }
  // A hash set before offering is published now, so subscribers see it.
  if (hash) host_.Publish(offer, Service::kDataValuesHash, *hash);
}

void DataDistributionProvider::StopOffer() {
  std::uint64_t offer;
  std::vector<internal::ReplyHandler> held;
  {
    std::lock_guard lock(state_->mu);
    offer = state_->offer;
    state_->offer = 0;
    held.swap(state_->held);
  }
  // The held handlers are released when the local vector goes out of scope, after the lock.
  if (offer != 0) host_.StopOffer(offer);
  // Dropping the held handlers ends their calls unanswered.
}

void DataDistributionProvider::SetDataValuesHash(const dd::DT_dataValuesHash& value) {
  internal::Bytes bytes = Service::EncodeDataValuesHash(value);
  std::uint64_t offer;
  {
    std::lock_guard lock(state_->mu);
    state_->hash = bytes;
    offer = state_->offer;
  }
  // Without an offer the hash is only stored, for Offer to publish later.
  if (offer != 0) host_.Publish(offer, Service::kDataValuesHash, std::move(bytes));
}

void DataDistributionProvider::SetAnswer(std::uint64_t id, Answer answer) {
  std::lock_guard lock(state_->mu);
  state_->answers[id] = std::move(answer);
}

void DataDistributionProvider::SetDefaultAnswer(Answer answer) {
  std::lock_guard lock(state_->mu);
  state_->defaultAnswer = std::move(answer);
}

std::vector<DataDistributionProvider::Request> DataDistributionProvider::Requests() const {
  std::lock_guard lock(state_->mu);
  // Returns a copy, so the caller may read it while calls keep arriving.
  return state_->requests;
}

}  // namespace ara::com::testing

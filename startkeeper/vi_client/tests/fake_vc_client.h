// A vehicle connector client that records publications and answers as told.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "startkeeper/shared/manager_event.h"
#include "startkeeper/vc_client/i_corvane_vc_client.h"

namespace kx_corVane::testing {

// Tests share one instance across several clients, so its counters keep accumulating over a test.
class FakeVCClient : public ICorvaneVCClient {
 public:
  // One record for each publish call, with the options read back so that tests can check the
  // retain flag, the timeout and the extra flag.
  struct Publication {
    std::string topic;
    std::string payload;
    std::string typeUrl;
    std::string correlationData;
    bool retain;
    std::uint32_t timeout;
    bool someRandomFlag;
  };

  // A connect reports VcConnected, as the real client does.
  bool connect() override {
    ++connects;
    notify(VcConnected);
    return true;
  }
  void registerTopicHandler(const std::string&, IVCMqttTopicHandler*) override {}
  void unregister(const std::string&) override {}
  bool disconnect() override {
    ++disconnects;
    return true;
  }
  // Records even a refused publication and then returns publishAnswer: 7 by default, -1 to
  // simulate a refusal.
  int publish(const std::string& topic, const std::string& payload, const std::string& typeUrl,
              const std::string& correlationData, const fennic::clsdk::Options& options) override {
    std::lock_guard lock(m_);
    publications_.push_back(Publication{topic, payload, typeUrl, correlationData, options.getRetainFlag(),
                                        options.getUInt32Option("timeout"), options.getBoolOption("some_random_flag")});
    return publishAnswer;
  }
  int request(const std::string&, const std::string&, const std::string&, const std::string&,
              const fennic::clsdk::Options&) override {
    return -1;
  }
  // Counts the call first, then runs the hook on the caller's thread. A hook that blocks holds
  // that callback in place.
  void checkAndPublishVCSInfo() override {
    ++vcsChecks;
    if (onCheck) onCheck();
  }
  void onPayloadReceived(const std::string&, fennic::clsdk::PayloadStatus, const std::string&,
                         const fennic::clsdk::Metadata&) override {}
  void onAckReceived(const std::string&, fennic::clsdk::AckStatus, int) override {}
  void onConnectionStatusChanged(fennic::clsdk::ConnectionStatus) override {}
  void setFullPrivacyModeActive(bool active) override { fullPrivacy = active; }
  bool isFullPrivacyModeActive() override { return fullPrivacy; }

  // Returns a copy taken under the lock, so tests can read while callbacks are still publishing.
  std::vector<Publication> publications() const {
    std::lock_guard lock(m_);
    return publications_;
  }

  // Atomic so a test can change the answer while callbacks are running on another thread.
  std::atomic<int> publishAnswer{7};
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};
  std::atomic<int> vcsChecks{0};
  std::atomic<bool> fullPrivacy{false};
  // Runs inside checkAndPublishVCSInfo, on the caller's thread.
  std::function<void()> onCheck;

 private:
  // mutable so that the const publications() can lock it.
  mutable std::mutex m_;
  std::vector<Publication> publications_;  // guarded by m_
};

}  // namespace kx_corVane::testing

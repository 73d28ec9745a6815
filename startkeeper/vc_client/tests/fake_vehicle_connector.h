// An SDK instance that records what it is asked and answers as told.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <clsdk/vehicle_connector.h>

namespace kx_corVane::testing {

// Records every call as a string, with the topic appended where there is one, so tests can compare
// whole call sequences.
class FakeVehicleConnector : public fennic::clsdk::VehicleConnector {
 public:
  // Constructor and destructor are private, so make is the only way to get an instance. The
  // deleter lambda, written inside the class, may call the private destructor.
  static std::shared_ptr<FakeVehicleConnector> make() {
    return std::shared_ptr<FakeVehicleConnector>(new FakeVehicleConnector(), [](FakeVehicleConnector* p) { delete p; });
  }

  // The callbacks are stored so tests can invoke them directly, as the SDK's thread would.
  bool init(fennic::clsdk::PayloadCallback payload, fennic::clsdk::AckCallback ack,
            fennic::clsdk::ConnectionStatusCallback status) override {
    calls.push_back("init");
    payloadCallback = std::move(payload);
    ackCallback = std::move(ack);
    statusCallback = std::move(status);
    return true;
  }
  // Answers with whatever the test put in connectAnswer beforehand.
  fennic::clsdk::ConnectionStatus connect() override {
    calls.push_back("connect");
    return connectAnswer;
  }
  bool registerTopic(const std::string& topic) override {
    calls.push_back("registerTopic " + topic);
    return registerAnswer;
  }
  bool unRegisterTopic(const std::string& topic) override {
    calls.push_back("unRegisterTopic " + topic);
    return true;
  }
  int publish(const std::string& topic, const std::string&, const std::string&, const std::string&,
              const fennic::clsdk::Options&) override {
    calls.push_back("publish " + topic);
    return publishAnswer;
  }
  // Shares publishAnswer with publish.
  int request(const std::string& topic, const std::string&, const std::string&, const std::string&,
              const fennic::clsdk::Options&) override {
    calls.push_back("request " + topic);
    return publishAnswer;
  }
  bool disConnect() override {
    calls.push_back("disConnect");
    return true;
  }
  void logConfigure(bool) override {}

  // The first entry is always "init" once a client has been initialised over this fake.
  std::vector<std::string> calls;
  fennic::clsdk::ConnectionStatus connectAnswer = fennic::clsdk::ConnectionStatus::Ok;
  bool registerAnswer = true;
  int publishAnswer = 1;
  fennic::clsdk::PayloadCallback payloadCallback;
  fennic::clsdk::AckCallback ackCallback;
  fennic::clsdk::ConnectionStatusCallback statusCallback;

 private:
  FakeVehicleConnector() = default;
  ~FakeVehicleConnector() override = default;
};

}  // namespace kx_corVane::testing

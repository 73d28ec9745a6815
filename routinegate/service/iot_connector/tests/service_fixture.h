// Runs the diagnostics service on a free loopback port with a stand-in for the
// AUTOSAR side, and opens module calls on it through generated stubs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "diagnostic_services.grpc.pb.h"
#include "testing/free_port.h"
#include "routinegate/service/iot_connector/iot_connector.h"
#include "routinegate/service/iot_connector/tests/module_stream.h"
#include "routinegate/core/platform_connector/testing/fake_platform_connector.h"

namespace iot_connector::testing {

namespace dm = diagnostic_messages::V0;
namespace ds = diagnostic_services::V0;

// Answers only the listen-address key, with the address it was built with; every other key yields
// nullopt, and logAll prints nothing.
class FixedEnv : public env_vars::IEnvVars {
 public:
  explicit FixedEnv(std::string address) : address_(std::move(address)) {}
  std::optional<std::string> get(env_vars::Key key) const override {
    if (key == env_vars::GrpcListenAddress) return address_;
    return std::nullopt;
  }
  void logAll() const override {}

 private:
  std::string address_;
};

using RoutineModule = ModuleStream<dm::RoutinesIotToPlatformMsg, dm::RoutinesPlatformToIotMsg>;
using MeasurementModule = ModuleStream<dm::MeasurementIotToPlatformMsg, dm::MeasurementPlatformToIotMsg>;
using AdaptationModule = ModuleStream<dm::GetAdaptationReq, dm::AdaptationMsg>;

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port is free when asked for; another process may take it before the
    // server binds, so a failed start is tried again on a new one.
    for (int attempt = 0; attempt < 5 && !connector_; ++attempt) {
      // Each attempt gets a new loopback endpoint, a new environment and a new connector over the
      // same fake platform, so a port lost to another process is never retried.
      env_ = std::make_unique<FixedEnv>(edge_testing::freeLoopbackEndpoint());
      auto connector = std::make_unique<IotConnector>(*env_, platform_);
      try {
        // A start counts as failed only when it throws std::runtime_error. The connector is kept
        // only after the call returns, so connector_ stays null and the loop goes on to the next
        // attempt; after five failures the assertion below ends the test.
        connector->DoRunStateChange(state_manager::StartAtInit);
        connector_ = std::move(connector);
      } catch (const std::runtime_error&) {
      }
    }
    ASSERT_TRUE(connector_) << "the service did not start";
    // The loop stops as soon as a connector starts, so env_ still holds the address that server
    // bound, and the channel dials exactly that endpoint.
    channel_ = grpc::CreateChannel(*env_->get(env_vars::GrpcListenAddress), grpc::InsecureChannelCredentials());
    stub_ = ds::DiagnosticService::NewStub(channel_);
  }

  // Stops the service only if SetUp started it. The members are then destroyed in reverse order of
  // declaration, so the connector goes before the environment and the platform it was built on.
  void TearDown() override {
    if (connector_) connector_->DoRunStateChange(state_manager::StopAtDeinit);
  }

  // The lambda captures this, so the fixture must outlive every module it hands out.
  std::unique_ptr<RoutineModule> routineModule() {
    return std::make_unique<RoutineModule>([this](grpc::ClientContext* c) { return stub_->RegisterRoutinesStream(c); });
  }
  std::unique_ptr<MeasurementModule> measurementModule() {
    return std::make_unique<MeasurementModule>(
        [this](grpc::ClientContext* c) { return stub_->RegisterMeasurementStream(c); });
  }
  std::unique_ptr<AdaptationModule> adaptationModule() {
    return std::make_unique<AdaptationModule>(
        [this](grpc::ClientContext* c) { return stub_->RegisterAdaptationStream(c); });
  }

  // Registers routine ids and returns the answers.
  std::vector<dm::RegisterRoutinesResp> registerRoutines(RoutineModule& module, std::vector<std::uint64_t> rids) {
    dm::RoutinesIotToPlatformMsg msg;
    for (auto rid : rids) msg.mutable_registration_req()->add_rids(rid);
    // Touching the registration request sets the message's case even for an empty id list. Without
    // it, an empty call would send a message with no case set.
    if (rids.empty()) msg.mutable_registration_req();
    module.write(msg);
    std::vector<dm::RegisterRoutinesResp> answers;
    // Reads one answer per id but at least one, and stops early when next() yields nothing: for
    // example, ids {1, 2, 3} read up to three answers and {} reads one.
    for (std::size_t i = 0; i < std::max<std::size_t>(rids.size(), 1); ++i) {
      auto answer = module.next();
      if (!answer) break;
      answers.push_back(answer->registration_resp());
    }
    return answers;
  }

  std::vector<dm::RegisterMeasurementsResp> registerDids(MeasurementModule& module, std::vector<std::uint64_t> dids) {
    dm::MeasurementIotToPlatformMsg msg;
    for (auto did : dids) msg.mutable_registration_req()->add_dids(did);
    // Unlike registerRoutines, an empty id list leaves the message's case unset and reads no
    // answer at all.
    module.write(msg);
    std::vector<dm::RegisterMeasurementsResp> answers;
    for (std::size_t i = 0; i < dids.size(); ++i) {
      auto answer = module.next();
      if (!answer) break;
      answers.push_back(answer->registration_resp());
    }
    return answers;
  }

  // Declared before connector_, so the fake platform outlives the connector that holds a reference
  // to it.
  platform_connector::testing::FakePlatformConnector platform_;
  std::unique_ptr<FixedEnv> env_;
  std::unique_ptr<IotConnector> connector_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<ds::DiagnosticService::Stub> stub_;
};

// Elapsed time of a call, for checks of the service's own waits.
template <typename F>
auto timed(F&& f) {
  // The steady clock is used so that wall-clock adjustments cannot skew the measured span. f must
  // return a value, which is moved into the first element of the pair, with the duration second.
  const auto start = std::chrono::steady_clock::now();
  auto result = f();
  return std::make_pair(std::move(result), std::chrono::steady_clock::now() - start);
}

}  // namespace iot_connector::testing

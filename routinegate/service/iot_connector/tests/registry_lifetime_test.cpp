// A call's client may end after the connector that made it is gone (calls end
// on the server's threads, also during process exit): the registry it shares
// with the connector must still be there for it.
#include <memory>

#include "routinegate/service/iot_connector/tests/service_fixture.h"
#include "routinegate/service/iotclients/adaptation_client.h"
#include "routinegate/service/iotclients/measurement_client.h"

namespace iot_connector::testing {
namespace {

// A call context that no server owns, so its client ends when the test says.
class DetachedCall final : public grpc_server_core::IUserContext {
 public:
  DetachedCall() = default;
  DetachedCall(const DetachedCall&) = delete;
  DetachedCall& operator=(const DetachedCall&) = delete;
  virtual ~DetachedCall() = default;

  std::string getPeer() const override { return "ipv4:127.0.0.1:1"; }
  bool isDeadlineExceeded() const override { return false; }
  void cancel() override { cancelled_ = true; }
  bool isCancelled() const override { return cancelled_; }
  void triggerResponse() override {}

 private:
  bool cancelled_ = false;
};

TEST(RegistryLifetime, ClientsEndingAfterTheConnectorLeaveTheRegistryCleanly) {
  platform_connector::testing::FakePlatformConnector platform;
  FixedEnv env(edge_testing::freeLoopbackEndpoint());
  auto connector = std::make_unique<IotConnector>(env, platform);

  DetachedCall routineCall;
  dm::RoutinesIotToPlatformMsg routines;
  routines.mutable_registration_req()->add_rids(0x0334);
  connector->registerRoutinesStreamReader(routineCall, routines);

  DetachedCall measurementCall;
  dm::MeasurementIotToPlatformMsg measurements;
  measurements.mutable_registration_req()->add_dids(0x0369);
  measurements.mutable_registration_req()->add_dids(iotclients::kStatusIterationDid);
  connector->registerMeasurementStreamReader(measurementCall, measurements);

  DetachedCall adaptationCall;
  dm::AdaptationMsg nothing;
  connector->registerAdaptionStreamWriter(adaptationCall, nothing);

  const std::weak_ptr<iotclients::ServiceRegistry> registry = connector->registry();
  ASSERT_EQ(registry.lock()->routines.read()->size(), 1u);
  ASSERT_EQ(registry.lock()->measurements.read()->size(), 2u);
  connector.reset();

  // Each client leaves the registry it shares; under the address sanitizer a
  // registry freed with the connector would show here.
  ASSERT_FALSE(registry.expired());
  routineCall.userData.reset();
  EXPECT_TRUE(registry.lock()->routines.read()->empty());
  measurementCall.userData.reset();
  EXPECT_TRUE(registry.lock()->measurements.read()->empty());
  EXPECT_EQ(iotclients::notifyAdaptationClients(*registry.lock()), 1u);
  adaptationCall.userData.reset();
  // The last client took the registry with it.
  EXPECT_TRUE(registry.expired());
}

}  // namespace
}  // namespace iot_connector::testing

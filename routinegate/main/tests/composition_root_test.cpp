/*
 * Tests the Container with fakes that write to a shared journal when they are created, destroyed
 * or told of a state. One test checks creation order, that a second routineGate call creates
 * nothing, the order of state notifications and destruction in reverse. The other makes the health
 * connector factory throw and checks that what was already made is destroyed in reverse. The
 * journal is global, so each test clears it first.
 */
#include "routinegate/main/composition_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace routinegate {
namespace {

using ::testing::ElementsAre;

// What happened to the components, in order: "+name" on creation, "-name" on
// destruction, "name:state" for a state notification.
std::vector<std::string> journal;

// Records the creation and destruction of each fake; name is only used to build the journal
// entries.
struct Journaled {
  explicit Journaled(std::string n) : name(std::move(n)) { journal.push_back("+" + name); }
  ~Journaled() { journal.push_back("-" + name); }
  std::string name;
};

struct FakeEnv : env_vars::IEnvVars, Journaled {
  FakeEnv() : Journaled("env") {}
  std::optional<std::string> get(env_vars::Key) const override { return std::nullopt; }
  void logAll() const override {}
};

struct FakeErrors : state_manager::IErrorStateHandler, Journaled {
  FakeErrors() : Journaled("errors") {}
  void setError(state_manager::ErrorCode) override {}
  void clearError(state_manager::ErrorCode) override {}
  state_manager::ErrorCode firstActiveError() override { return state_manager::ErrorCode{}; }
};

struct FakePlatform : platform_connector::IPlatformConnector, Journaled {
  FakePlatform() : Journaled("platform") {}
  // Journals each state it is told of as "platform:<state>", so the first test can check the order
  // of notification.
  void DoRunStateChange(state_manager::State state) override { journal.push_back(fmt::format("platform:{}", state)); }
  void setCallback(platform_connector::IPlatformConnectorCallback*) override {}
  void requestAdaptation(std::weak_ptr<internaldiagtypes::AdaptationRequest>) override {}
  void requestCoding(std::weak_ptr<internaldiagtypes::CodingRequest>) override {}
  void requestDtc(std::weak_ptr<internaldiagtypes::DtcRequest>) override {}
  bool isRoutineSupported(const std::uint64_t&) override { return false; }
};

struct FakeIot : iot_connector::IIotConnector, Journaled {
  FakeIot() : Journaled("iot") {}
  void DoRunStateChange(state_manager::State state) override { journal.push_back(fmt::format("iot:{}", state)); }
};

struct FakeHealthClient : grpc_client_core::IGrpcClient, Journaled {
  FakeHealthClient() : Journaled("healthClient") {}
  void call(std::shared_ptr<grpc_client_core::IAsyncStateMachine>) override {}
  void schedule(grpc_client_user::IUserCodeStateMachine*) override {}
  std::string statusToString(const grpc::Status&) override { return {}; }
};

// Derives from IStateManager as well; the first test expects it to be told of the state after the
// platform and iot fakes.
struct FakeHealth : health_connector::IHealthConnector, state_manager::IStateManager, Journaled {
  FakeHealth() : Journaled("health") {}
  void DoRunStateChange(state_manager::State state) override { journal.push_back(fmt::format("health:{}", state)); }
};

struct FakeApp : IRoutineGate, Journaled {
  FakeApp() : Journaled("app") {}
  void run(std::future<void>&) override {}
};

// Each factory returns a fake and ignores its arguments, so no component needs its real
// dependencies.
ComponentFactories fakes() {
  ComponentFactories f;
  f.envVars = [] { return std::make_unique<FakeEnv>(); };
  f.errorStateHandler = [] { return std::make_unique<FakeErrors>(); };
  f.platformConnector = [](state_manager::IErrorStateHandler&) {
    // The platform factory must fill in platformConnector; leaving it null would make routineGate
    // throw.
    auto component = std::make_unique<platform_connector::PlatformConnectorComponent>();
    component->platformConnector = std::make_unique<FakePlatform>();
    return component;
  };
  f.iotConnector = [](env_vars::IEnvVars&, platform_connector::IPlatformConnector&) {
    return std::make_unique<FakeIot>();
  };
  f.healthGrpcClient = [](const env_vars::IEnvVars&) { return std::make_unique<FakeHealthClient>(); };
  f.healthConnector = [](env_vars::IEnvVars&, state_manager::IErrorStateHandler&, grpc_client_core::IGrpcClient&) {
    return std::make_unique<FakeHealth>();
  };
  f.routineGate = [](env_vars::IEnvVars&, platform_connector::IPlatformConnector&, iot_connector::IIotConnector&,
                     health_connector::IHealthConnector&) { return std::make_unique<FakeApp>(); };
  return f;
}

TEST(ContainerTest, CreatesInOrderNotifiesInThatOrderAndDestroysInReverse) {
  journal.clear();
  {
    Container container(fakes());
    container.envVars();
    EXPECT_THAT(journal, ElementsAre("+env"));
    // The second call must find routineGate_ already set and create nothing, so only one "+app"
    // may appear.
    container.routineGate();
    container.routineGate();
    // Notifies the listeners while all of them still exist; the expected order platform, iot,
    // health matches their creation order.
    state_manager::IStateManager::setState(state_manager::StartAtInit);
  }
  // Destruction runs from -app to -env, the reverse of the members' declaration order.
  EXPECT_THAT(journal, ElementsAre("+env", "+errors", "+platform", "+iot", "+healthClient", "+health", "+app",
                                   "platform:StartAtInit", "iot:StartAtInit", "health:StartAtInit", "-app", "-health",
                                   "-healthClient", "-iot", "-platform", "-errors", "-env"));
}

TEST(ContainerTest, AFailingConstructorUnwindsWhatWasCreatedInReverse) {
  journal.clear();
  ComponentFactories f = fakes();
  // A throwing factory stands for a health connector constructor that fails half-way.
  f.healthConnector = [](env_vars::IEnvVars&, state_manager::IErrorStateHandler&, grpc_client_core::IGrpcClient&)
      -> std::unique_ptr<health_connector::IHealthConnector> { throw std::runtime_error("bad health settings"); };
  {
    Container container(std::move(f));
    // The throw leaves routineGate with healthGrpcClient_ and everything before it already set,
    // and with no "+health" or "+app".
    EXPECT_THROW(container.routineGate(), std::runtime_error);
  }
  // The members that were set are destroyed when the container goes out of scope, in reverse
  // order.
  EXPECT_THAT(journal, ElementsAre("+env", "+errors", "+platform", "+iot", "+healthClient", "-healthClient", "-iot",
                                   "-platform", "-errors", "-env"));
}

}  // namespace
}  // namespace routinegate

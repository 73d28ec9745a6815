// The factory's registry, limits and logging, and the C API's answers to null
// handles and arguments and to allocation failures.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "ara/log/logging.h"
#include "clsdk/sdk_factory.h"
#include "clsdk/vc_api.h"
#include "sdk/src/connector/allocation_seam.h"
#include "sdk/src/connector/vehicle_connector_impl.h"
#include "sdk/src/mqtt/mosquitto_client.h"
#include "sdk/tests/support/event_log.h"
#include "sim/broker/test_broker.h"

namespace fennic::clsdk {
namespace {

// Configuration text that turns logging off for the instance it creates.
const std::string kQuiet = R"({"enableLogging": false})";

// Deletes whatever a test left registered, also when it failed.
class Factory : public ::testing::Test {
 protected:
  // The pointers are collected under sClientMutex, and deleteInstance runs only after that scope
  // ends, because deleting an instance removes its entry from sSDKInstances and would disturb the
  // loop walking that map.
  void TearDown() override {
    std::vector<VehicleConnector*> left;
    {
      std::lock_guard lock(SDKFactory::sClientMutex);
      for (auto& [id, instance] : SDKFactory::sSDKInstances) left.push_back(instance);
    }
    for (VehicleConnector* instance : left) SDKFactory::deleteInstance(instance);
  }
  ara::log::testing::CaptureRecords capture;
};

TEST_F(Factory, ServiceIdLengthLimits) {
  // Ids of 5 to 23 characters are accepted; 4, 24 and the empty id are refused.
  const std::pair<std::string, bool> cases[] = {
      {std::string(4, 'a'), false}, {std::string(5, 'a'), true}, {std::string(23, 'b'), true},
      {std::string(24, 'c'), false}, {"", false}};
  for (const auto& [id, accepted] : cases) {
    VehicleConnector* instance = SDKFactory::createInstanceRaw(id, "");
    EXPECT_EQ(instance != nullptr, accepted) << id.size();
    if (instance != nullptr) {
      EXPECT_TRUE(SDKFactory::deleteInstance(instance));
    }
  }
}

// A refusal is logged only while some instance exists, and even then the refused call's own
// configuration can silence it.
TEST_F(Factory, ARefusalWhileNoConnectionExistsLeavesNoLogLine) {
  EXPECT_EQ(SDKFactory::createInstanceRaw("abcd", ""), nullptr);
  EXPECT_TRUE(capture.Records().empty());
  VehicleConnector* first = SDKFactory::createInstanceRaw("first", "");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(capture.Contains("Vehicle Connector created new instance: first"));
  EXPECT_EQ(SDKFactory::createInstanceRaw("abcd", ""), nullptr);
  EXPECT_TRUE(capture.Contains("Vehicle Connector cannot be instantiated: service id length out-of-range"));
  capture.Clear();
  EXPECT_EQ(SDKFactory::createInstanceRaw("abcd", kQuiet), nullptr);  // its own configuration silences it
  EXPECT_TRUE(capture.Records().empty());
  EXPECT_TRUE(SDKFactory::deleteInstance(first));
}

// Ids must be unique and are compared case-sensitively; creations beyond four instances are
// refused with a log line.
TEST_F(Factory, OneInstancePerIdAndAtMostFour) {
  VehicleConnector* a = SDKFactory::createInstanceRaw("svc-a", kQuiet);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SDKFactory::createInstanceRaw("svc-a", ""), nullptr);
  EXPECT_TRUE(capture.Contains("Vehicle Connector cannot be instantiated: service id already in use"));
  EXPECT_EQ(SDKFactory::createInstanceRaw("SVC-A", kQuiet) != nullptr, true);  // ids are case-sensitive
  EXPECT_NE(SDKFactory::createInstanceRaw("svc-c", kQuiet), nullptr);
  EXPECT_NE(SDKFactory::createInstanceRaw("svc-d", kQuiet), nullptr);
  EXPECT_EQ(SDKFactory::createInstanceRaw("svc-e", ""), nullptr);
  EXPECT_TRUE(capture.Contains("Vehicle Connector cannot be instantiated: maximum number of instances reached"));
  EXPECT_EQ(SDKFactory::sSDKInstances.size(), 4u);

  VehicleConnector* copy = a;
  // deleteInstance takes the pointer by reference and sets it to null, so a second call with it
  // fails; a copy of the old pointer fails too, because the instance is no longer registered.
  EXPECT_TRUE(SDKFactory::deleteInstance(a));
  EXPECT_EQ(a, nullptr);
  EXPECT_FALSE(SDKFactory::deleteInstance(a));  // now null
  EXPECT_FALSE(SDKFactory::deleteInstance(copy));  // already deleted
  EXPECT_NE(copy, nullptr);
  // After deletion the id is free again.
  a = SDKFactory::createInstanceRaw("svc-a", kQuiet);
  EXPECT_NE(a, nullptr);
}

// Eight threads race for one id and for eight other ids; exactly one same-id creation succeeds,
// and the four-instance limit caps the total, so three of the others get in.
TEST_F(Factory, ConcurrentCreationsWithOneIdYieldOneInstance) {
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (SDKFactory::createInstanceRaw("same-id", kQuiet) != nullptr) ++created;
      SDKFactory::createInstanceRaw("other" + std::to_string(i), kQuiet);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(SDKFactory::sSDKInstances.size(), 4u);
}

// The shared_ptr returned by createInstance hands the instance back to the factory when released:
// the registry is empty after the scope, and a refused creation yields an empty pointer.
TEST_F(Factory, SharedInstancesGoBackThroughTheFactory) {
  {
    std::shared_ptr<VehicleConnector> shared = SDKFactory::createInstance("shared", kQuiet);
    ASSERT_TRUE(shared);
    EXPECT_EQ(SDKFactory::sSDKInstances.count("shared"), 1u);
    std::shared_ptr<VehicleConnector> refused = SDKFactory::createInstance("shared", kQuiet);
    EXPECT_FALSE(refused);
  }
  EXPECT_TRUE(SDKFactory::sSDKInstances.empty());
  EXPECT_EQ(VehicleConnector::getVersion(), "3.0.2");
}

// Empty configuration text selects the defaults shown in the logged line; the id with a % sign is
// accepted.
TEST_F(Factory, DefaultConfigurationForAnEmptyText) {
  VehicleConnector* instance = SDKFactory::createInstanceRaw("%container_update", "");
  ASSERT_NE(instance, nullptr);
  instance->init({}, {}, {});
  EXPECT_TRUE(capture.Contains(
      "SDK-Config: (hostname: localhost, port: 1881, topicCheck: 1, enableLogging: 1, AuthDisabled: 0)"));
}

// Logging stays set up while any instance exists: after a is deleted, b still writes lines, and
// once b is gone a refusal writes nothing, as with no instance at all.
TEST_F(Factory, ALoggingSessionRunsFromFirstCreationToLastDeletion) {
  VehicleConnector* a = SDKFactory::createInstanceRaw("log-a", "");
  VehicleConnector* b = SDKFactory::createInstanceRaw("log-b", "");
  EXPECT_EQ(ara::log::testing::ApplicationId(), "DIVU");
  EXPECT_TRUE(SDKFactory::deleteInstance(a));
  capture.Clear();
  b->init({}, {}, {});
  EXPECT_FALSE(capture.Records().empty());
  EXPECT_TRUE(SDKFactory::deleteInstance(b));
  capture.Clear();
  EXPECT_EQ(SDKFactory::createInstanceRaw("abc", ""), nullptr);
  EXPECT_TRUE(capture.Records().empty());
}

// Deleting an instance from inside one of its own callbacks is refused with a log line, while
// deletion from the test thread afterwards succeeds.
TEST_F(Factory, AConnectionCannotBeDeletedFromItsOwnCallback) {
  auto broker = sim::TestBroker::start();
  ASSERT_TRUE(broker);
  testsupport::EventLog<bool> results;  // before the connection, whose network thread writes it
  VehicleConnector* instance = SDKFactory::createInstanceRaw(
      "self-deleter", R"({"hostname": "127.0.0.1", "port": )" + std::to_string(broker->port()) + "}");
  ASSERT_NE(instance, nullptr);
  // Deleted before the locals that its callback uses, also when an assertion
  // ends the test early (the fixture's clean-up would come too late).
  struct DeleteOnExit {
    VehicleConnector*& instance;
    // After a successful delete at the end of the test the pointer is null, so this second call
    // does nothing.
    ~DeleteOnExit() { SDKFactory::deleteInstance(instance); }
  } deleteOnExit{instance};
  // The acknowledgement callback runs on the connection's network thread after the SUBACK; it
  // tries to delete its own instance and records the result.
  ASSERT_TRUE(instance->init({}, [&](const std::string&, AckStatus, int) {
    VehicleConnector* self = instance;
    results.push(SDKFactory::deleteInstance(self));
  }, {}));
  ASSERT_EQ(instance->connect(), ConnectionStatus::Ok);
  ASSERT_TRUE(instance->registerTopic("jux/self"));
  // Waits for the callback's result to arrive from the network thread before checking it.
  ASSERT_TRUE(results.waitForCount(1));
  EXPECT_FALSE(results.snapshot()[0]);
  EXPECT_TRUE(capture.Contains("Vehicle Connector cannot be deleted from its own callback"));
  EXPECT_TRUE(instance->disConnect());
  EXPECT_TRUE(SDKFactory::deleteInstance(instance));
}

// With a null handle, VC_Connect and VC_Publish answer 0 while VC_Request answers -1; VC_Version
// needs no handle, and VC_LogConfig with a null handle is only called, with nothing checked.
TEST(CApi, NullHandlesAndArguments) {
  const uint8_t byte = 1;
  EXPECT_EQ(VC_Create(nullptr, "{}"), nullptr);
  EXPECT_EQ(VC_Create("valid-id", nullptr), nullptr);
  EXPECT_FALSE(VC_Init(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(VC_Connect(nullptr), 0);
  EXPECT_FALSE(VC_RegisterTopic(nullptr, "jux/a"));
  EXPECT_FALSE(VC_UnRegisterTopic(nullptr, "jux/a"));
  EXPECT_EQ(VC_Publish(nullptr, "jux/a", &byte, 1, "t", "", nullptr), 0);
  EXPECT_EQ(VC_Request(nullptr, "jux/a", &byte, 1, "t", "", nullptr), -1);
  EXPECT_FALSE(VC_DisConnect(nullptr));
  EXPECT_STREQ(VC_Version(nullptr), "3.0.2");
  VC_LogConfig(nullptr, 1);
  EXPECT_FALSE(VC_Delete(nullptr));

  VCConnectionHandle handle = VC_Create("capi-null", R"({"enableLogging": false})");
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(VC_RegisterTopic(handle, nullptr));
  EXPECT_FALSE(VC_UnRegisterTopic(handle, nullptr));
  // Each row has exactly one bad argument: null topic, negative length, null payload with length
  // 1, null type URL or null correlation; VC_Publish answers 0 for each and VC_Request -1.
  const std::tuple<const char*, const void*, int, const char*, const char*> refused[] = {
      {nullptr, &byte, 1, "t", ""}, {"jux/a", &byte, -1, "t", ""}, {"jux/a", nullptr, 1, "t", ""},
      {"jux/a", &byte, 1, nullptr, ""}, {"jux/a", &byte, 1, "t", nullptr}};
  for (auto [topic, payload, length, typeUrl, correlation] : refused) {
    EXPECT_EQ(VC_Publish(handle, topic, payload, length, typeUrl, correlation, nullptr), 0);
    EXPECT_EQ(VC_Request(handle, topic, payload, length, typeUrl, correlation, nullptr), -1);
  }
  // A null payload with length 0 passes the argument checks; the -1 comes from the missing
  // connection, unlike the 0 for a bad argument.
  EXPECT_EQ(VC_Publish(handle, "jux/a", nullptr, 0, "t", "", nullptr), -1);  // valid, but not connected
  // Created only now, so it records just the connect calls below.
  ara::log::testing::CaptureRecords capture;
  // Logging is off from the handle's configuration, so the connect-before-init refusal writes no
  // line until VC_LogConfig switches logging on.
  VC_Connect(handle);
  EXPECT_TRUE(capture.Records().empty());
  VC_LogConfig(handle, 2);  // any non-zero value switches logging on
  VC_Connect(handle);
  EXPECT_TRUE(capture.Contains("Not initialized, init() must be called before connect()"));
  EXPECT_TRUE(VC_Delete(handle));
  // The handle is passed by value and so is not cleared; the registry no longer knows it, so the
  // second delete answers false.
  EXPECT_FALSE(VC_Delete(handle));
}

// An allocation that fails inside a C function answers as for an invalid
// argument, with one error line, and changes nothing.
TEST(CApi, AnAllocationFailureInsideACallAnswersAsForAnInvalidArgument) {
  using seam::AllocationPoint;
  VCConnectionHandle handle = VC_Create("capi-alloc", "{}");
  ASSERT_NE(handle, nullptr);
  VCOptionsHandle options = VC_Options_Create();
  ASSERT_NE(options, nullptr);
  const uint8_t byte = 1;
  // Each entry maps its function's result onto 0 for the refused answer and 1 otherwise, so one
  // check covers every call.
  const std::pair<const char*, std::function<int()>> calls[] = {
      {"VC_Create", [] { return VC_Create("capi-other", "{}") == nullptr ? 0 : 1; }},
      {"VC_RegisterTopic", [&] { return VC_RegisterTopic(handle, "jux/a") ? 1 : 0; }},
      {"VC_UnRegisterTopic", [&] { return VC_UnRegisterTopic(handle, "jux/a") ? 1 : 0; }},
      {"VC_Publish", [&] { return VC_Publish(handle, "jux/a", &byte, 1, "t", "", nullptr); }},
      {"VC_Request", [&] { return VC_Request(handle, "jux/a", &byte, 1, "t", "", nullptr) == -1 ? 0 : 1; }},
      {"VC_Options_AddBool", [&] { return VC_Options_AddBool(options, "b", true) ? 1 : 0; }},
      {"VC_Options_AddUInt32", [&] { return VC_Options_AddUInt32(options, "u", 1) ? 1 : 0; }},
      {"VC_Options_AddUInt64", [&] { return VC_Options_AddUInt64(options, "u", 1) ? 1 : 0; }},
      {"VC_Options_AddSInt32", [&] { return VC_Options_AddSInt32(options, "s", 1) ? 1 : 0; }},
      {"VC_Options_AddSInt64", [&] { return VC_Options_AddSInt64(options, "s", 1) ? 1 : 0; }},
      {"VC_Options_AddString", [&] { return VC_Options_AddString(options, "str", "v") ? 1 : 0; }},
      {"VC_Options_AddBytes", [&] { return VC_Options_AddBytes(options, "bytes", &byte, 1) ? 1 : 0; }},
  };
  ara::log::testing::CaptureRecords capture;
  for (const auto& [function, call] : calls) {
    capture.Clear();
    // Makes the next text copy inside the C API fail, so each call hits the allocation failure
    // before changing anything.
    seam::failNextAllocation(AllocationPoint::TextCopy);
    EXPECT_EQ(call(), 0) << function;
    const std::string line = std::string(function) + " failed: std::bad_alloc; answered as for an invalid argument";
    EXPECT_TRUE(capture.Contains(line)) << function;
    // Exactly one record: the failure line, with no further lines from the refused operation.
    EXPECT_EQ(capture.Records().size(), 1u) << function;
  }
  // Nothing was added or created by the failed calls.
  const auto* added = reinterpret_cast<Options*>(options);
  EXPECT_TRUE(added->getBoolOptionKeys().empty());
  EXPECT_TRUE(added->getStringOptionKeys().empty());
  EXPECT_TRUE(added->getBytesOptionKeys().empty());
  VC_Options_Delete(options);
  {
    std::lock_guard lock(SDKFactory::sClientMutex);
    // Only the first handle is registered; the failed VC_Create left no instance behind.
    EXPECT_EQ(SDKFactory::sSDKInstances.size(), 1u);
  }

  // A failure after the factory registered the new connection releases it
  // again: the id is free for the next try.
  seam::failNextAllocation(AllocationPoint::InstanceRegistered);
  EXPECT_EQ(VC_Create("capi-again", "{}"), nullptr);
  {
    std::lock_guard lock(SDKFactory::sClientMutex);
    EXPECT_FALSE(SDKFactory::sSDKInstances.contains("capi-again"));
  }
  VCConnectionHandle again = VC_Create("capi-again", "{}");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(VC_Delete(again));
  EXPECT_TRUE(VC_Delete(handle));
}

TEST(CApi, OptionFunctions) {
  VCOptionsHandle handle = VC_Options_Create();
  auto* options = reinterpret_cast<Options*>(handle);
  // A repeated key within one kind is refused and the first value stays; the same key in two
  // different kinds (u, s) is accepted.
  EXPECT_TRUE(VC_Options_AddBool(handle, "b", true));
  EXPECT_FALSE(VC_Options_AddBool(handle, "b", false));
  EXPECT_TRUE(VC_Options_AddUInt32(handle, "u", 4000000000u));
  EXPECT_TRUE(VC_Options_AddUInt64(handle, "u", ~0ull));
  EXPECT_TRUE(VC_Options_AddSInt32(handle, "s", -5));
  EXPECT_TRUE(VC_Options_AddSInt64(handle, "s", -6));
  EXPECT_TRUE(VC_Options_AddString(handle, "str", "text"));
  // The explicit length 2 keeps both bytes, including the NUL.
  EXPECT_TRUE(VC_Options_AddBytes(handle, "bytes", "\0\1", 2));
  // A null pointer is accepted for bytes only with length 0; null with length 3 is refused, as are
  // a null string value and a null key.
  EXPECT_TRUE(VC_Options_AddBytes(handle, "empty", nullptr, 0));
  EXPECT_FALSE(VC_Options_AddBytes(handle, "bad", nullptr, 3));
  EXPECT_FALSE(VC_Options_AddString(handle, "bad", nullptr));
  EXPECT_FALSE(VC_Options_AddString(handle, nullptr, "v"));
  // Null handles are refused by the add functions and ignored by SetRetainFlag and Delete.
  EXPECT_FALSE(VC_Options_AddBool(nullptr, "b", true));
  VC_Options_SetRetainFlag(handle, true);
  VC_Options_SetRetainFlag(nullptr, true);
  VC_Options_Delete(nullptr);

  EXPECT_TRUE(options->getBoolOption("b"));
  EXPECT_EQ(options->getUInt32Option("u"), 4000000000u);
  EXPECT_EQ(options->getUInt64Option("u"), ~0ull);
  EXPECT_EQ(options->getSInt32Option("s"), -5);
  EXPECT_EQ(options->getSInt64Option("s"), -6);
  EXPECT_EQ(options->getStringOption("str"), "text");
  EXPECT_EQ(options->getBytesOption("bytes"), (std::vector<uint8_t>{0, 1}));
  // bad is absent because its add was refused, while empty is present with no bytes.
  EXPECT_EQ(options->getBytesOptionKeys(), (std::vector<std::string>{"bytes", "empty"}));
  EXPECT_TRUE(options->getRetainFlag());
  VC_Options_Delete(handle);
}

}  // namespace
}  // namespace fennic::clsdk

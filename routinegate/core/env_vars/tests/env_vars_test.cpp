/*
 * Checks that EnvVars takes each variable's text when the variable is set, even when it is empty,
 * and the fallback otherwise. Values are read only at construction, a key outside the enumeration
 * throws, and logAll writes five info lines without the log level. The fixture unsets all six
 * variables before and after each test, so one test's environment cannot reach the next.
 */
#include "routinegate/core/env_vars/env_vars.h"

#include <cstdlib>
#include <stdexcept>

#include <ara/log/logging.h>
#include <gtest/gtest.h>

namespace {

using namespace env_vars;

// The six variables EnvVars reads. Clearing them makes the defaults visible.
const char* const kVariables[] = {"RG_HEALTH_CONNECTOR_TARGET", "RG_GRPC_LISTEN_ADDRESS",
                                  "RG_VEHICLE_CONNECTOR_ADDRESS", "RG_VEHICLE_CONNECTOR_PORT",
                                  "RG_CLSDK_AUTH_DISABLED", "STRAMO_LOGLEVEL"};

class EnvVarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVariables) ::unsetenv(v);
  }
  // Unsetting again afterwards keeps later tests in the process from seeing these values.
  void TearDown() override { SetUp(); }
};

TEST_F(EnvVarsTest, DefaultsWhenNothingIsSet) {
  EnvVars vars;
  const auto health = vars.get(HealthConnectorTarget);
  ASSERT_TRUE(health.has_value());
  // Only the port of the host defaults is checked.
  EXPECT_TRUE(health->ends_with(":8005")) << *health;
  ASSERT_TRUE(vars.get(GrpcListenAddress).has_value());
  EXPECT_TRUE(vars.get(GrpcListenAddress)->ends_with(":4712"));
  EXPECT_TRUE(vars.get(VehicleConnectorAddress).has_value());
  EXPECT_EQ(vars.get(VehicleConnectorPort), "1881");
  EXPECT_EQ(vars.get(ClsdkAuthDisabled), "false");
  EXPECT_FALSE(vars.get(LogLevel).has_value());
  // 6 lies past the last key, so the map lookup throws out_of_range.
  EXPECT_THROW(vars.get(static_cast<Key>(6)), std::out_of_range);
}

TEST_F(EnvVarsTest, SetVariablesWinEvenWhenEmptyAndAreReadOnce) {
  ::setenv("RG_CLSDK_AUTH_DISABLED", "", 1);
  ::setenv("STRAMO_LOGLEVEL", "DEBUG", 1);
  ::setenv("RG_GRPC_LISTEN_ADDRESS", "127.0.0.1:5000", 1);
  EnvVars vars;
  ::setenv("RG_GRPC_LISTEN_ADDRESS", "127.0.0.1:6000", 1);
  EXPECT_EQ(vars.get(ClsdkAuthDisabled), "");
  EXPECT_EQ(vars.get(LogLevel), "DEBUG");
  EXPECT_EQ(vars.get(GrpcListenAddress), "127.0.0.1:5000");
}

TEST_F(EnvVarsTest, LogAllReportsEverySettingButTheLogLevel) {
  ::setenv("STRAMO_LOGLEVEL", "DEBUG", 1);
  ::setenv("RG_CLSDK_AUTH_DISABLED", "", 1);
  EnvVars vars;
  ara::log::testing::CaptureRecords capture;
  vars.logAll();
  const auto records = capture.Records();
  // Six settings minus the log level gives five lines.
  EXPECT_EQ(records.size(), 5u);
  EXPECT_TRUE(capture.Contains("[EnvVars     ] RG_CFG: RG_VEHICLE_CONNECTOR_PORT : 1881"));
  // An empty value is printed as nothing after " : ".
  EXPECT_TRUE(capture.Contains("[EnvVars     ] RG_CFG: RG_CLSDK_AUTH_DISABLED : "));
  EXPECT_FALSE(capture.Contains("STRAMO_LOGLEVEL"));
  for (const auto& r : records) EXPECT_EQ(r.level, ara::log::LogLevel::kInfo);
}

}  // namespace

// A DmHandler with its services offered, the diagnostics service played by a
// fake, and the diagnostic manager played through the stand-in's controller.
#pragma once

#include <gtest/gtest.h>

#include <ara/com/testing/diagnostic_manager.h>

#include "routinegate/autosar/dm_handler/dm_handler.h"
#include "routinegate/autosar/tests/fake_callback.h"
#include "routinegate/core/state_manager/error_state_handler.h"
#include "routinegate/autosar/tests/test_support.h"

namespace autosar_test {

class ConnectedDmHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    logEverything();
    handler.setCallback(&callback);
    handler.Connect();
  }
  void TearDown() override { handler.Disconnect(); }

  state_manager::ErrorStateHandler errors;
  FakeCallback callback;
  dm_handler::DmHandler handler{errors};
  ara::com::testing::DiagnosticManager manager;
  ara::log::testing::CaptureRecords capture;
};

}  // namespace autosar_test

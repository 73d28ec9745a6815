// Test support: the proxy's logger installed as the program installs it
// ("HTTP", every level), and the messages written meanwhile.
#pragma once

#include "common/logging/testing/captured_messages.h"

namespace tunnel_gate::testing {

class Log_capture : public logging::testing::CapturedMessages {
 public:
  Log_capture() { logging::testing::installProcessLogger("HTTP"); }
};

}  // namespace tunnel_gate::testing

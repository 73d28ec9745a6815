// States of a VI session, as Start and GetSessionStatus answer them and as
// VISessionCallbackIf::VIConnectorStatus reports them.
#pragma once

namespace vi_connector {

enum SessionStatus : int {
  SessionStatusIdle = 0,
  SessionStatusStarting = 1,
  SessionStatusStarted = 2,
  // The VI layer's features are not available.
  SessionStatusRefused = 3,
};

}  // namespace vi_connector

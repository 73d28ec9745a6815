// The VI connector client as the manager and the health client see it.
#pragma once

#include <vi_connector/vi_service_controller_callback_if.h>

#include "startkeeper/shared/client_subject.h"

namespace kx_corVane {

class ICorvaneVIConnectorClient : public ClientSubject {
 public:
  using InvocationUrl = vi_connector::VIServiceControllerCallbackIf::VISCInvocationURLInfo;

  ~ICorvaneVIConnectorClient() override = default;
  // 2 when the session reads started, otherwise what Start answered.
  virtual int connect() = 0;
  virtual bool handleSCURLResult(const InvocationUrl& result) = 0;
  virtual void handleVCSInfoOID(const InvocationUrl& result) = 0;
  virtual void handleVersionServerInfoOID(const InvocationUrl& result) = 0;
  virtual void GetInvocationUrls() = 0;
  // One pass; true once both URLs are in. Passes never overlap: a second
  // caller waits for the running pass.
  virtual bool runClient() = 0;
  virtual bool disconnect() = 0;
  // As runClient, but returns false at once when a pass is running (the
  // running pass does the work).
  virtual bool tryRunClient() = 0;
};

}  // namespace kx_corVane

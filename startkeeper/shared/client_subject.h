// Base of the connection clients: the observers attached to them, told of
// events in attachment order on the notifying thread.
#pragma once

#include <mutex>
#include <vector>

#include "startkeeper/shared/manager_observer.h"

namespace kx_corVane {

class ClientSubject {
 public:
  virtual ~ClientSubject();

  // Not owned; must outlive the subject or be detached by its destruction.
  void attach(IManagerObserver* observer);
  void notify(int event);

 protected:
  ClientSubject() = default;
  // The clients empty their list first thing when they are destroyed.
  void detachAll();

 private:
  std::mutex m_;
  std::vector<IManagerObserver*> observers_;  // guarded by m_
};

}  // namespace kx_corVane

#include "startkeeper/shared/client_subject.h"

namespace kx_corVane {

ClientSubject::~ClientSubject() { detachAll(); }

void ClientSubject::attach(IManagerObserver* observer) {
  std::lock_guard lock(m_);
  observers_.push_back(observer);
}

void ClientSubject::notify(int event) {
  std::vector<IManagerObserver*> observers;
  {
    std::lock_guard lock(m_);
    observers = observers_;
  }
  // Called without the lock: an observer may attach or notify in turn.
  for (auto* observer : observers) observer->update(event);
}

void ClientSubject::detachAll() {
  std::lock_guard lock(m_);
  observers_.clear();
}

}  // namespace kx_corVane

// The installer over deployd: reads and writes its module deployment document.
// Holds no state between calls; shared by the engine's tasks.
#pragma once

#include <memory>

#include "updater/backend/installer/corvane_connector.h"
#include "updater/backend/installer/installer.h"

namespace updater::installer::corvane {

class Corvane final : public Installer {
 public:
  explicit Corvane(std::shared_ptr<const CorvaneConnector> connector);

  boost::asio::awaitable<tl::expected<ModuleDescriptors, errors::Error>> get_state() const override;
  boost::asio::awaitable<tl::expected<void, errors::Error>> set_state(ModuleDescriptors modules) const override;

 private:
  std::shared_ptr<const CorvaneConnector> connector_;
};

}  // namespace updater::installer::corvane

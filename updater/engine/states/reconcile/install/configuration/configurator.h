#pragma once

#include "updater/engine/states/module.h"
#include "updater/engine/states/reconcile/install/configuration/create_options.h"

namespace updater::states::reconcile::install::configuration {

// A module together with the create options of its container.
class Configurator {
 public:
  Configurator() = default;
  Configurator(const Configurator&) = default;
  Configurator& operator=(const Configurator&) = delete;
  virtual ~Configurator() = default;

  virtual CreateOptions create_options() const = 0;
  virtual const Module& module() const = 0;
};

}  // namespace updater::states::reconcile::install::configuration

#pragma once

#include <vector>

#include "updater/engine/states/reconcile/install/configuration/configurator.h"
#include "updater/engine/states/reconcile/install/hosts/host_entry.h"

namespace updater::states::reconcile::install::configuration::podman {

// The podman create options of one module; refers to the module, which must
// outlive it.
class PodmanConfigurator final : public Configurator {
 public:
  PodmanConfigurator(const Module& module, const std::vector<hosts::HostEntry>& hosts);

  CreateOptions create_options() const override { return CreateOptions(m_options); }
  const Module& module() const override { return m_module; }

 private:
  const Module& m_module;
  create_options::PodmanCreateOptions m_options;
};

}  // namespace updater::states::reconcile::install::configuration::podman

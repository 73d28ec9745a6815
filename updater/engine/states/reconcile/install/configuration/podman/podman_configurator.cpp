#include "updater/engine/states/reconcile/install/configuration/podman/podman_configurator.h"

namespace updater::states::reconcile::install::configuration::podman {

// The options are built once here; each create_options() call wraps a copy, so the hosts vector
// need not outlive the configurator.
PodmanConfigurator::PodmanConfigurator(const Module& module, const std::vector<hosts::HostEntry>& hosts)
    : m_module(module), m_options(create_options::PodmanCreateOptions::for_module(module, hosts)) {}

}  // namespace updater::states::reconcile::install::configuration::podman

#pragma once

#include <string>

#include "updater/engine/states/reconcile/install/configuration/podman/create_options/podman_create_options.h"

namespace updater::states::reconcile::install::configuration {

// A container's create options as deployd takes them: a JSON text.
class CreateOptions {
 public:
  explicit CreateOptions(podman::create_options::PodmanCreateOptions options) : m_options(std::move(options)) {}
  std::string as_string() const { return m_options.to_json(); }
  const podman::create_options::PodmanCreateOptions& podman() const noexcept { return m_options; }

 private:
  podman::create_options::PodmanCreateOptions m_options;
};

}  // namespace updater::states::reconcile::install::configuration

#include "updater/backend/api/deployments/mapping.h"

namespace updater::api::deployments::mapping {
namespace {

states::ModuleParameters toParameters(const updatelist::ModuleParameters& list) {
  states::ModuleParameters parameters;
  if (list.env) parameters.env = *list.env;
  parameters.cpu_shares = list.cpu_shares;
  parameters.memory_limit = list.memory_limit;
  if (list.port_bindings) {
    for (const auto& binding : *list.port_bindings) {
      parameters.port_bindings.push_back(
          {binding.container_port, binding.host_port, binding.host_ip,
           binding.protocol == updatelist::PortMappingProtocol::Tcp ? states::Protocol::Tcp : states::Protocol::Udp});
    }
  }
  parameters.security_options = list.security_options;
  return parameters;
}

}  // namespace

states::Module to_module(const updatelist::Module& module) {
  const auto& oci = module.downloader.oci;
  const auto& corvane = module.installer.corvane;
  states::Module result;
  result.name = module.name;
  result.version = module.version;
  result.image_id = oci.image_id;
  if (corvane.module_parameters) result.parameters = toParameters(*corvane.module_parameters);
  result.startup_order = corvane.startup_order.value_or(1);
  result.download_ref = {{oci.registry.registry, oci.registry.repository, oci.registry.repo_digest},
                         {oci.credentials.server, oci.credentials.username, oci.credentials.password}};
  result.import_image_ref = states::importImageRef(oci.registry.registry, oci.registry.repository, module.version);
  return result;
}

}  // namespace updater::api::deployments::mapping

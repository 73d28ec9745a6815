/*
 * Renders each update-list type for debugging, member by member in declaration order: records as
 * DebugStruct, and the one-kind choices Downloader and Installer as a DebugTuple named after their
 * kind. Nested members render through the overload for their own type, as the test's expected
 * downloader text shows. Credentials reach the writer without their password, because they are
 * rendered through the engine's login record with the password member left empty.
 */
#include "updater/backend/api/updatelist/update_list.h"

#include "updater/engine/states/oci_credentials.h"

namespace updater::api::updatelist {

void debugFmt(debug::DebugWriter& w, const HeaderModules& value) {
  debug::DebugStruct(w, "HeaderModules").field("hash", value.hash).finish();
}

void debugFmt(debug::DebugWriter& w, const Header& value) {
  debug::DebugStruct(w, "Header").field("modules", value.modules).finish();
}

void debugFmt(debug::DebugWriter& w, const RepoImageRef& value) {
  debug::DebugStruct(w, "RepoImageRef")
      .field("registry", value.registry)
      .field("repository", value.repository)
      .field("repo_digest", value.repo_digest)
      .finish();
}

void debugFmt(debug::DebugWriter& w, const DockerCredentials& value) {
  // The engine's login record renders alike: one line, never the password.
  states::debugFmt(w, states::OciCredentials{value.server, value.username, {}});
}

void debugFmt(debug::DebugWriter& w, const OciDownloader& value) {
  debug::DebugStruct(w, "OciDownloader")
      .field("registry", value.registry)
      .field("credentials", value.credentials)
      .field("image_id", value.image_id)
      .finish();
}

// Named Oci to match the only kind the reader accepts in JSON.
void debugFmt(debug::DebugWriter& w, const Downloader& value) { debug::DebugTuple(w, "Oci").field(value.oci).finish(); }

void debugFmt(debug::DebugWriter& w, PortMappingProtocol value) {
  // The enum has two values, so anything other than Tcp prints as Udp.
  w.write(value == PortMappingProtocol::Tcp ? "Tcp" : "Udp");
}

void debugFmt(debug::DebugWriter& w, const PortMapping& value) {
  debug::DebugStruct(w, "PortMapping")
      .field("container_port", value.container_port)
      .field("host_port", value.host_port)
      .field("host_ip", value.host_ip)
      .field("protocol", value.protocol)
      .finish();
}

void debugFmt(debug::DebugWriter& w, const ModuleParameters& value) {
  debug::DebugStruct(w, "ModuleParameters")
      .field("env", value.env)
      .field("cpu_shares", value.cpu_shares)
      .field("memory_limit", value.memory_limit)
      .field("port_bindings", value.port_bindings)
      .field("security_options", value.security_options)
      .finish();
}

void debugFmt(debug::DebugWriter& w, const CorvaneSettings& value) {
  debug::DebugStruct(w, "CorvaneSettings")
      .field("startup_order", value.startup_order)
      .field("module_parameters", value.module_parameters)
      .finish();
}

void debugFmt(debug::DebugWriter& w, const Installer& value) {
  debug::DebugTuple(w, "Corvane").field(value.corvane).finish();
}

void debugFmt(debug::DebugWriter& w, const Module& value) {
  debug::DebugStruct(w, "Module")
      .field("name", value.name)
      .field("version", value.version)
      .field("downloader", value.downloader)
      .field("installer", value.installer)
      .finish();
}

void debugFmt(debug::DebugWriter& w, const UpdateList& value) {
  debug::DebugStruct(w, "UpdateList").field("modules", value.modules).field("header", value.header).finish();
}

}  // namespace updater::api::updatelist

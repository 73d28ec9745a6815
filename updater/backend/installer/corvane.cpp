/*
 * Implements the Installer interface by passing text documents through the connector. get_state
 * fetches the deployment document and parses it into module descriptors; set_state serialises the
 * descriptors and sends them. Connector errors are passed through; only a parse failure is
 * rewrapped, as a Parse error.
 */
#include "updater/backend/installer/corvane.h"

#include "updater/backend/installer/module_list.h"
#include "updater/common/debug/debug_writer.h"
#include "updater/common/log/log.h"

namespace updater::installer::corvane {
namespace {
constexpr const char* kTarget = "installer::corvane";
}  // namespace

Corvane::Corvane(std::shared_ptr<const CorvaneConnector> connector) : connector_(std::move(connector)) {}

boost::asio::awaitable<tl::expected<ModuleDescriptors, errors::Error>> Corvane::get_state() const {
  auto text = co_await connector_->get_installed_modules_deployment();
  if (!text) co_return tl::unexpected(std::move(text.error()));
  auto modules = module_list::read_module_list(*text);
  // The reader's error is kept inside the Parse error, where source() returns it.
  if (!modules) co_return tl::unexpected(errors::Error::parse(std::move(modules.error())));
  co_return std::move(*modules);
}

boost::asio::awaitable<tl::expected<void, errors::Error>> Corvane::set_state(ModuleDescriptors modules) const {
  std::string document = module_list::write_module_list(modules);
  UPD_DEBUG(kTarget, "Config for Corvane: \n{}", debug::debugString(document));
  auto sent = co_await connector_->set_installed_modules_deployment(std::move(document));
  co_return sent;
}

}  // namespace updater::installer::corvane

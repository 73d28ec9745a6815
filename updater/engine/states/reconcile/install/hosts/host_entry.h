#pragma once

#include <string>

#include <boost/asio/ip/address.hpp>

namespace updater::states::reconcile::install::hosts {

// One name of the hosts file with its address.
struct HostEntry {
  boost::asio::ip::address ip;
  std::string hostname;
  friend bool operator==(const HostEntry&, const HostEntry&) = default;
};

}  // namespace updater::states::reconcile::install::hosts

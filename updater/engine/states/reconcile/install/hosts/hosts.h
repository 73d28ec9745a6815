// The host names that every container gets from the system's hosts file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "updater/common/error/error.h"
#include "updater/engine/states/reconcile/install/hosts/host_entry.h"

namespace updater::states::reconcile::install::hosts {

class Hosts {
 public:
  // The file's text, read on a blocking thread of the pool.
  static boost::asio::awaitable<Result<std::string>> read_hosts_file(boost::asio::thread_pool& pool,
                                                                     const std::string& path);

  // The entries whose (lower-cased) name is one of the known hosts, in file
  // order. "#" starts a comment; a line whose first token is not an address
  // is skipped.
  static std::vector<HostEntry> parse_and_filter_hosts(std::string_view text,
                                                      const std::vector<std::string>& knownHosts);
};

}  // namespace updater::states::reconcile::install::hosts

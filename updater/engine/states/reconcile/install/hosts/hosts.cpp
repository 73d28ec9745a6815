/*
 * Reads the hosts file on a blocking pool thread and picks out the entries for a given set of host
 * names. read_hosts_file is awaited first. Its text then goes to parse_and_filter_hosts. That
 * function splits lines, strips comments, tokenizes on ASCII whitespace and keeps the names that
 * match.
 */
#include "updater/engine/states/reconcile/install/hosts/hosts.h"

#include <algorithm>
#include <cctype>

#include "updater/common/file/read_file.h"
#include "updater/engine/runtime/blocking.h"

namespace updater::states::reconcile::install::hosts {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Runs of blanks separate tokens, and leading, trailing or repeated blanks yield no empty token,
// e.g. "  a\tb " gives ["a", "b"].
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A plain IPv4 or IPv6 address; zone suffixes ("%eth0") are not addresses here.
bool parseAddress(std::string_view token, boost::asio::ip::address& address) {
  if (token.find('%') != std::string_view::npos) return false;
  boost::system::error_code ec;
  // The error_code overload of make_address reports a bad token through ec instead of throwing.
  address = boost::asio::ip::make_address(std::string(token), ec);
  return !ec;
}

Result<std::string> readFile(const std::string& path) {
  auto text = file::read_file(path);
  // The path is appended in parentheses so the error names the file that failed.
  if (!text) return fail(text.error().message() + " (" + path + ")");
  return text;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> Hosts::read_hosts_file(boost::asio::thread_pool& pool,
                                                                   const std::string& pathArgument) {
  // The job built in its own statement: GCC 12 mishandles temporaries of an
  // expression that also holds a co_await.
  auto job = [path = pathArgument] { return readFile(path); };
  // The lambda owns a copy of the path, since the caller's reference need not stay valid while the
  // coroutine waits on the pool.
  auto text = co_await runtime::runBlocking(pool, std::move(job));
  co_return text;
}

std::vector<HostEntry> Hosts::parse_and_filter_hosts(std::string_view text, const std::vector<std::string>& knownHosts) {
  std::vector<HostEntry> entries;
  std::size_t start = 0;
  // Using <= makes the text after the last newline a line too; after a trailing newline that line
  // is empty and yields nothing, and start then passes size and ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const auto words = tokens(line);
    boost::asio::ip::address address;
    if (words.empty() || !parseAddress(words.front(), address)) continue;
    for (std::size_t i = 1; i < words.size(); ++i) {
      std::string name(words[i]);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (std::find(knownHosts.begin(), knownHosts.end(), name) != knownHosts.end()) {
        entries.push_back(HostEntry{address, std::move(name)});
      }
    }
  }
  return entries;
}

}  // namespace updater::states::reconcile::install::hosts

// One HTTP request of the updater's HTTPS clients.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace updater::http_client {

struct Header {
  std::string name;
  std::string value;
  // Never shown in a log or an error text (credentials).
  bool sensitive = false;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent after the client's default headers; a name given here replaces the
  // default of that name.
  std::vector<Header> headers;
  std::optional<std::string> body;

  Request& header(std::string name, std::string value, bool sensitive = false) {
    headers.push_back({std::move(name), std::move(value), sensitive});
    return *this;
  }
};

}  // namespace updater::http_client

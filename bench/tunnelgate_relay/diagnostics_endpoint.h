// The diagnostics endpoint that the proxy's diagnostics client keeps a stream
// to, served on a vehicle by the diagnostics gateway: here it takes the
// registration and holds the stream open without asking for data, so that
// an idle proxy is measured as on a vehicle and not while it reconnects.
#pragma once

#include <memory>
#include <string>

namespace grpc {
class Server;
}

namespace bench {

class Diagnostics_endpoint {
 public:
  Diagnostics_endpoint();  // listens on a free port of 127.0.0.1
  ~Diagnostics_endpoint();
  Diagnostics_endpoint(const Diagnostics_endpoint&) = delete;
  Diagnostics_endpoint& operator=(const Diagnostics_endpoint&) = delete;

  std::string address() const;  // "127.0.0.1:<port>"; empty when it did not start

 private:
  class Service;
  std::unique_ptr<Service> m_service;
  std::unique_ptr<grpc::Server> m_server;
  int m_port = 0;
};

}  // namespace bench

// What the health and diagnostics clients share: one thread that opens a
// stream to the endpoint, serves it until it ends, and opens it again after
// the retry delay, until shutdown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

namespace tunnel_gate {

class Grpc_base_client {
 public:
  Grpc_base_client(std::string endpoint, std::chrono::milliseconds retry_delay);
  virtual ~Grpc_base_client();
  Grpc_base_client(const Grpc_base_client&) = delete;
  Grpc_base_client& operator=(const Grpc_base_client&) = delete;

  // Starts the thread; the connection itself is made in the background.
  // Answers whether the thread started.
  bool init();
  // Ends the stream and joins the thread; may be called more than once.
  // A derived class calls it in its destructor, before its own members go.
  void shutdown();

 protected:
  // Serves one stream on the client's thread until it ends; the context is
  // cancelled by shutdown.
  virtual void serve_stream(const std::shared_ptr<grpc::Channel>& channel, grpc::ClientContext& context) = 0;
  // Called by shutdown before it joins: ends a wait of the derived class.
  virtual void wake() {}

 private:
  void run();

  const std::string m_endpoint;
  const std::chrono::milliseconds m_retry_delay;
  std::mutex m_mutex;
  std::condition_variable m_stop_requested;
  bool m_stopping = false;                       // guarded by m_mutex
  grpc::ClientContext* m_context = nullptr;      // guarded by m_mutex
  std::thread m_thread;
};

}  // namespace tunnel_gate

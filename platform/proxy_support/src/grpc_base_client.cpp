/*
 * Runs the stream loop on one thread. run creates a channel and context, publishes the context
 * under the mutex so that shutdown can cancel it, serves the stream, and then waits out the retry
 * delay or until shutdown. m_stopping, set by shutdown, ends the loop and keeps init from starting
 * a thread again.
 */
#include "proxy_support/grpc_base_client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <system_error>

namespace tunnel_gate {

Grpc_base_client::Grpc_base_client(std::string endpoint, std::chrono::milliseconds retry_delay)
    : m_endpoint(std::move(endpoint)), m_retry_delay(retry_delay) {}

Grpc_base_client::~Grpc_base_client() { shutdown(); }

bool Grpc_base_client::init() {
  std::lock_guard lock(m_mutex);
  if (m_thread.joinable() || m_stopping) return false;
  try {
    m_thread = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Grpc_base_client::shutdown() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    if (m_context != nullptr) m_context->TryCancel();
  }
  m_stop_requested.notify_all();
  wake();
  // The thread is never joined from itself, which would throw; a shutdown called on the client's
  // own thread only stops the loop.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void Grpc_base_client::run() {
  while (true) {
    const auto channel = grpc::CreateChannel(m_endpoint, grpc::InsecureChannelCredentials());
    grpc::ClientContext context;
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      m_context = &context;
    }
    serve_stream(channel, context);
    std::unique_lock lock(m_mutex);
    m_context = nullptr;
    if (m_stop_requested.wait_for(lock, m_retry_delay, [this] { return m_stopping; })) return;
  }
}

}  // namespace tunnel_gate

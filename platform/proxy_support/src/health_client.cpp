/*
 * Serves the health stream: it registers by name, answers heartbeats only while the main loop has
 * passed recently, and maps KOFF and KON to suspend and resume of the shared action. A state
 * change that the main loop still has to carry out is remembered in a pending flag and answered
 * later by acknowledge_request; one already in effect is answered at once. m_mutex guards the
 * stream pointer and the flags and serialises every write, so answers from the stream thread and
 * the main loop never interleave.
 */
#include "proxy_support/health_client.h"

#include <algorithm>

#include "health_messages.pb.h"
#include "health_services.grpc.pb.h"

namespace tunnel_gate {
namespace {

std::int64_t steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

using HealthMessages::V1::ClientHealthMessage;
using HealthMessages::V1::PlatformHealthMessage;
using HealthMessages::V1::TargetSignal;

Health_client::Health_client(std::string endpoint, Signal_handler& signal_handler,
                             std::chrono::milliseconds client_timeout, std::chrono::milliseconds second_timeout,
                             std::string registration_name)
    : Grpc_base_client(std::move(endpoint), client_timeout),
      main_loop_time(steady_now()),
      m_signal_handler(signal_handler),
      m_alive_limit(std::max(client_timeout, second_timeout)),
      m_registration_name(std::move(registration_name)) {}

Health_client::~Health_client() { shutdown(); }

bool Health_client::main_loop_alive() const {
  return std::chrono::nanoseconds(steady_now() - main_loop_time.load()) < m_alive_limit;
}

void Health_client::serve_stream(const std::shared_ptr<grpc::Channel>& channel, grpc::ClientContext& context) {
  auto stub = HealthServices::V1::HealthService::NewStub(channel);
  const std::unique_ptr<Stream> stream = stub->RegisterForHealthMessagesStream(&context);
  {
    std::lock_guard lock(m_mutex);
    // Published under the lock so that acknowledge_request from the main loop writes only while
    // this stream is live; it is cleared again before Finish.
    m_stream = stream.get();
    ClientHealthMessage registration;
    registration.mutable_registration_req()->set_client_name(m_registration_name);
    m_stream->Write(registration);
  }
  PlatformHealthMessage message;
  while (stream->Read(&message)) {
    if (message.has_check_heartbeat_req()) {
      const auto& request = message.check_heartbeat_req();
      // A hung main loop shows as missing answers.
      if (request.client_name() != m_registration_name || !main_loop_alive()) continue;
      ClientHealthMessage answer;
      answer.mutable_check_heartbeat_resp()->set_client_name(request.client_name());
      answer.mutable_check_heartbeat_resp()->set_unique_request_id(request.unique_request_id());
      send(answer);
    } else if (message.has_state_change_req()) {
      on_state_change(message.state_change_req().target_signal());
    }
  }
  {
    std::lock_guard lock(m_mutex);
    m_stream = nullptr;
  }
  stream->Finish();
}

void Health_client::on_state_change(int signal) {
  std::lock_guard lock(m_mutex);
  if (signal == HealthMessages::V1::KOFF) {
    // Succeeds from normal_operation or diagnostic_request, and fails when already suspended or
    // terminating.
    if (Signal_handler::request_suspend()) {
      m_koff_pending = true;  // answered once the main loop has suspended
    } else if (!m_koff_pending) {
      send_state(HealthMessages::V1::KOFF);  // already suspended (or ending)
    }
  } else if (signal == HealthMessages::V1::KON) {
    if (Signal_handler::request_resume()) {
      if (m_koff_pending) {
        // The main loop has not carried out the suspension yet: both at once.
        m_koff_pending = false;
        send_state(HealthMessages::V1::KOFF);
        send_state(HealthMessages::V1::KON);
      } else {
        m_kon_pending = true;  // answered once the main loop has resumed
      }
    } else {
      send_state(HealthMessages::V1::KON);  // already running
    }
  }
}

void Health_client::acknowledge_request(bool suspended) {
  std::lock_guard lock(m_mutex);
  bool& pending = suspended ? m_koff_pending : m_kon_pending;
  // Nothing is sent when no request waits, for example when the main loop reports a change that no
  // KOFF or KON on this client asked for.
  if (!pending) return;
  pending = false;
  send_state(suspended ? HealthMessages::V1::KOFF : HealthMessages::V1::KON);
}

void Health_client::send(const ClientHealthMessage& message) {
  std::lock_guard lock(m_mutex);
  if (m_stream != nullptr) m_stream->Write(message);
}

// Called with m_mutex held.
void Health_client::send_state(int signal) {
  if (m_stream == nullptr) return;
  ClientHealthMessage answer;
  answer.mutable_state_change_resp()->set_current_signal(static_cast<TargetSignal>(signal));
  m_stream->Write(answer);
}

}  // namespace tunnel_gate

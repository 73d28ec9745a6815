// A simulated container module for tools/run and end-to-end tests.
//
//   sim_module <host>:<port> [--routine RID]... [--did DID=HEX]...
//
// It opens the routines stream and registers every RID (answering start with
// SUCCESS, stop with SUCCESS and results with FINISHED_CORRECTLY, echoing the
// start payload as the result), and opens the measurement stream and registers
// every DID (answering reads with the given bytes). Every message is printed on
// stdout. It runs until SIGINT or SIGTERM, or until routinegate ends a stream.
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostic_messages.pb.h"
#include "diagnostic_services.grpc.pb.h"
#include "sim/command_line/command_line.h"

namespace dm = diagnostic_messages::V0;
using diagnostic_services::V0::DiagnosticService;

namespace {

// Serializes the output of both stream threads and main so lines never interleave.
std::mutex outputLock;

void say(const std::string& line) {
  std::lock_guard lock(outputLock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Upper-case hex bytes separated by spaces: "\x01\xAB" gives "01 AB"; no bytes gives "(empty)".
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out.empty() ? "(empty)" : out;
}

std::string fmtHex(std::uint64_t value) {
  char buf[24];
  // At least four digits, zero-padded: 0x1 gives "0001", while 0x12345 gives "12345".
  std::snprintf(buf, sizeof buf, "%04llX", static_cast<unsigned long long>(value));
  return buf;
}

// Two characters per byte, appended to out: "0A10" gives bytes 0x0A 0x10; an odd length fails, and
// an empty text succeeds with no bytes.
bool parseHex(const std::string& text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = text.substr(i, 2);
    long v = std::strtol(pair.c_str(), &end, 16);
    // strtol must consume both characters of the pair, so a non-hex pair like "0G" fails.
    if (end != pair.c_str() + 2) return false;
    out.push_back(static_cast<char>(v));
  }
  return true;
}

bool parseNumber(const std::string& text, std::uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  // Base 0 takes decimal, 0x for hex and a leading 0 for octal: "0x1234" is 4660 and "010" is 8.
  out = std::strtoull(text.c_str(), &end, 0);
  // The whole text must be consumed, and errno catches overflow (ERANGE).
  return errno == 0 && end != text.c_str() && *end == '\0';
}

// The first message registers all RIDs at once. Registration answers are only printed and unknown
// kinds are skipped; the loop ends when Read fails, because the server ended the stream or the
// context was cancelled.
void serveRoutines(DiagnosticService::Stub& stub, const std::vector<std::uint64_t>& rids, grpc::ClientContext& context) {
  auto stream = stub.RegisterRoutinesStream(&context);
  dm::RoutinesIotToPlatformMsg registration;
  for (auto rid : rids) registration.mutable_registration_req()->add_rids(rid);
  stream->Write(registration);
  dm::RoutinesPlatformToIotMsg in;
  while (stream->Read(&in)) {
    dm::RoutinesIotToPlatformMsg out;
    switch (in.msg_case()) {
      case dm::RoutinesPlatformToIotMsg::kRegistrationResp:
        say("routine registration 0x" + fmtHex(in.registration_resp().rid()) + ": " +
            dm::RegisterRoutinesResp::ResultCode_Name(in.registration_resp().result()));
        continue;
      case dm::RoutinesPlatformToIotMsg::kStartRoutineReq: {
        const auto& req = in.start_routine_req();
        say("start routine 0x" + fmtHex(req.rid()) + " payload " + hex(req.payload()));
        out.mutable_start_routine_resp()->set_rid(req.rid());
        out.mutable_start_routine_resp()->set_result(dm::StartRoutineResp::SUCCESS);
        break;
      }
      case dm::RoutinesPlatformToIotMsg::kGetResultReq:
        say("routine results 0x" + fmtHex(in.get_result_req().rid()));
        out.mutable_get_result_resp()->set_rid(in.get_result_req().rid());
        out.mutable_get_result_resp()->set_status(dm::GetRoutineResultResp::FINISHED_CORRECTLY);
        break;
      case dm::RoutinesPlatformToIotMsg::kStopRoutineReq:
        say("stop routine 0x" + fmtHex(in.stop_routine_req().rid()));
        out.mutable_stop_routine_resp()->set_rid(in.stop_routine_req().rid());
        out.mutable_stop_routine_resp()->set_result(dm::StopRoutineResp::SUCCESS);
        break;
      // Skips the write for kinds that are not handled.
      default:
        continue;
    }
    // Only the three request cases that break out of the switch reach this write.
    stream->Write(out);
  }
  say("routines stream ended: " + stream->Finish().error_message());
}

void serveMeasurements(DiagnosticService::Stub& stub, const std::map<std::uint64_t, std::string>& values,
                       grpc::ClientContext& context) {
  auto stream = stub.RegisterMeasurementStream(&context);
  dm::MeasurementIotToPlatformMsg registration;
  // DIDs come from the map keys, so each is registered once and in ascending order.
  for (const auto& [did, value] : values) registration.mutable_registration_req()->add_dids(did);
  stream->Write(registration);
  dm::MeasurementPlatformToIotMsg in;
  while (stream->Read(&in)) {
    if (in.has_registration_resp()) {
      say("measurement registration 0x" + fmtHex(in.registration_resp().did()) + ": " +
          dm::RegisterMeasurementsResp::ResultCode_Name(in.registration_resp().result()));
      continue;
    }
    if (!in.has_measurement_req()) continue;
    const auto& req = in.measurement_req();
    say("read 0x" + fmtHex(req.did()) + " request " + std::to_string(req.unique_request_id()));
    dm::MeasurementIotToPlatformMsg out;
    out.mutable_measurement_resp()->set_did(req.did());
    out.mutable_measurement_resp()->set_unique_request_id(req.unique_request_id());
    auto it = values.find(req.did());
    // A DID with no configured value is still answered with its DID and request id, just without a
    // payload.
    if (it != values.end()) out.mutable_measurement_resp()->set_payload(it->second);
    stream->Write(out);
  }
  say("measurement stream ended: " + stream->Finish().error_message());
}

constexpr const char* kProgram = "sim_module";
constexpr const char* kUsage = "<host>:<port> [--routine RID]... [--did DID=HEX]...";

}  // namespace

int main(int argc, char** argv) {
  namespace cl = sim::command_line;
  // The address must be the first argument.
  if (argc < 2) return cl::refuse(kProgram, kUsage);
  const std::string address = argv[1];
  if (cl::asksForHelp(address)) return cl::refuse(kProgram, kUsage);
  if (const auto error = cl::addressError(address)) return cl::refuse(kProgram, kUsage, *error);
  std::vector<std::uint64_t> rids;
  std::map<std::uint64_t, std::string> values;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option takes a value, so an option in last place is refused.
    if (i + 1 >= argc) return cl::refuse(kProgram, kUsage, "missing value after " + arg);
    const std::string value = argv[++i];
    std::uint64_t id = 0;
    // A --routine whose number does not parse falls through to "bad argument".
    if (arg == "--routine" && parseNumber(value, id)) {
      rids.push_back(id);
    } else if (arg == "--did") {
      const auto eq = value.find('=');
      std::string bytes;
      if (eq == std::string::npos || !parseNumber(value.substr(0, eq), id) || !parseHex(value.substr(eq + 1), bytes)) {
        return cl::refuse(kProgram, kUsage, "bad --did " + value + " (expected DID=HEX)");
      }
      // A DID given twice keeps the last bytes.
      values[id] = bytes;
    } else {
      return cl::refuse(kProgram, kUsage, "bad argument " + arg + " " + value);
    }
  }

  // Signals are taken by this thread alone.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so the stream threads inherit the mask and sigwait below
  // receives both signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  auto stub = DiagnosticService::NewStub(channel);
  grpc::ClientContext routinesContext;
  grpc::ClientContext measurementContext;
  std::vector<std::thread> streams;
  // A stream is only opened if something is configured for it; the by-reference captures stay
  // valid because main joins before returning.
  if (!rids.empty()) streams.emplace_back([&] { serveRoutines(*stub, rids, routinesContext); });
  if (!values.empty()) streams.emplace_back([&] { serveMeasurements(*stub, values, measurementContext); });
  // Printed as soon as the threads are started, before any stream has reached the server.
  say("module connected to " + address);

  int signal = 0;
  // Blocks until SIGINT or SIGTERM arrives.
  sigwait(&signals, &signal);
  // Cancelling makes pending Reads fail, so both loops end and the threads can be joined.
  routinesContext.TryCancel();
  measurementContext.TryCancel();
  for (auto& t : streams) t.join();
  return 0;
}

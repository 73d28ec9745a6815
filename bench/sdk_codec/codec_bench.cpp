// Encodes and decodes the same envelopes with the SDK's codec and with
// protobuf-lite generated code, and prints the time per message and the ratio
// (generated / SDK: above 1 means the SDK's codec is faster).
//   bench_sdk_codec [iterations]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_envelope.pb.h"
#include "sdk/src/message/envelope.h"
#include "sdk/src/message/protoless.h"

namespace {

using Clock = std::chrono::steady_clock;
using fennic::clsdk::message::Envelope;
using fennic::clsdk::message::KeyValue;
using fennic::clsdk::protoless::ProtoLess;

// One row of the table: its label, and the type URL and payload that both codecs wrap in the
// envelope's any message.
struct Input {
  const char* name;
  std::string typeUrl;
  std::string payload;
};

// What a publication carries besides its payload: a trace parent, a flag and
// a counter.
const char* kTraceParent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

// Every timed call stores a size here, so the encoding or decoding it measured has a visible
// result.
volatile size_t sink;

// Mean nanoseconds per call over one round; iterations must be positive for a finite mean.
double timeRound(int iterations, const std::function<void()>& call) {
  const auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) call();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
}

// Best of seven rounds each, in nanoseconds per call; the rounds of the two
// sides alternate so that both see the same load of the machine.
std::pair<double, double> compare(int iterations, const std::function<void()>& sdk,
                                  const std::function<void()>& generated) {
  // Starting at 1e300 makes the first round always the best so far.
  double bestSdk = 1e300, bestGenerated = 1e300;
  for (int round = 0; round < 7; ++round) {
    bestSdk = std::min(bestSdk, timeRound(iterations, sdk));
    bestGenerated = std::min(bestGenerated, timeRound(iterations, generated));
  }
  return {bestSdk, bestGenerated};
}

// Builds the same three key-values as generatedEncode, a bool, the trace parent string and a
// uint32, so both sides encode the same content; reserve(3) matches that count.
std::vector<uint8_t> sdkEncode(const Input& in) {
  Envelope envelope;
  envelope.anyMessage = fennic::clsdk::message::AnyMessage(in.typeUrl, in.payload);
  envelope.keyValues.reserve(3);
  envelope.keyValues.emplace_back("urgent", true);
  envelope.keyValues.emplace_back("traceparent", kTraceParent);
  envelope.keyValues.emplace_back("sequence", uint32_t{123456});
  std::vector<uint8_t> out;
  ProtoLess::encode(envelope, out);
  return out;
}

std::string generatedEncode(const Input& in) {
  bench_envelope::Envelope envelope;
  envelope.mutable_any_message()->set_type_url(in.typeUrl);
  envelope.mutable_any_message()->set_value(in.payload);
  auto* urgent = envelope.add_key_values();
  urgent->set_key("urgent");
  urgent->set_bool_value(true);
  auto* trace = envelope.add_key_values();
  trace->set_key("traceparent");
  trace->set_string_value(kTraceParent);
  auto* sequence = envelope.add_key_values();
  sequence->set_key("sequence");
  sequence->set_uint32_value(123456);
  return envelope.SerializeAsString();
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument the default is 100000; a non-numeric argument gives 0 from atoi.
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 100000;
  const Input inputs[] = {
      {"16 B", "proto://jux.v0_0_2.String", std::string(16, 'a')},
      {"1 KiB", "proto://jux.v0_0_2.VehicleState", std::string(1024, 'b')},
      {"64 KiB", "custom://", std::string(64 * 1024, 'c')},
  };
  std::printf("%-8s %-7s %12s %12s %8s\n", "payload", "op", "sdk ns", "protobuf ns", "ratio");
  bool allValid = true;
  for (const Input& in : inputs) {
    // Only payloads above 4096 bytes, here the 64 KiB row, run a twentieth of the iterations, at
    // least one: 100000 gives 5000.
    const int n = in.payload.size() > 4096 ? std::max(1, iterations / 20) : iterations;
    const auto [sdkEnc, genEnc] =
        compare(n, [&] { sink = sdkEncode(in).size(); }, [&] { sink = generatedEncode(in).size(); });
    std::printf("%-8s %-7s %12.1f %12.1f %8.2f\n", in.name, "encode", sdkEnc, genEnc, genEnc / sdkEnc);

    // Encoded once, outside the timing, so the decode rounds parse fixed bytes.
    const std::vector<uint8_t> sdkBytes = sdkEncode(in);
    const std::string genBytes = generatedEncode(in);
    // Only the encoded sizes are compared, not the bytes themselves.
    allValid = allValid && sdkBytes.size() == genBytes.size();
    const auto [sdkDec, genDec] = compare(
        n,
        [&] {
          Envelope envelope;
          // Decoding comes first in the && so it always runs; any failed decode in any round marks
          // the run invalid.
          allValid = ProtoLess::decode(sdkBytes, envelope) && allValid;
          sink = envelope.anyMessage.value.size();
        },
        [&] {
          bench_envelope::Envelope envelope;
          allValid = envelope.ParseFromString(genBytes) && allValid;
          sink = envelope.any_message().value().size();
        });
    std::printf("%-8s %-7s %12.1f %12.1f %8.2f\n", in.name, "decode", sdkDec, genDec, genDec / sdkDec);
  }
  // The table is printed in every case; exit status 1 reports a size mismatch or a failed decode.
  if (!allValid) {
    std::printf("the two codecs disagree on the inputs\n");
    return 1;
  }
  return 0;
}

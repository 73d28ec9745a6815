// Broker side of the "SIPHASH-HMAC" enhanced authentication, as a mosquitto
// (2.0, plugin interface 5) plugin.
//
// On CONNECT with the method the plugin sends a fresh random 16-byte
// challenge; the client must answer with the SipHash-2-4-128 code of it under
// the key derived from its client id. The challenge is kept per client
// because the broker does not repeat the method on the continue event.
//
// Options:
//   plugin_opt_pad_byte <n>    pad byte of the key derivation (default: the SDK's)
//   plugin_opt_kick_topic <t>  a message on t disconnects the client named in
//                              its payload with reason 0x98 (for tests)
#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>
#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "sdk/src/mqtt/auth_key.h"
#include "sdk/src/mqtt/siphash.h"

namespace {

namespace mq = fennic::clsdk::mqtt;

// Keeps the client id the challenge was issued for, so onAuthContinue derives the key from that id
// and can refuse a client whose id no longer matches.
struct Challenge {
  std::string clientId;
  std::array<std::uint8_t, 16> bytes;
};

// One instance per plugin load, created in mosquitto_plugin_init and passed as userdata to every
// callback. The mutex guards pending, which callbacks for different clients touch.
struct PluginState {
  mosquitto_plugin_id_t* id = nullptr;
  std::uint8_t padByte = mq::kAuthKeyPadByte;
  std::string kickTopic;
  std::mutex mutex;
  // Keyed by the broker's client pointer, so each client has at most one outstanding challenge; a
  // new start replaces the old one.
  std::map<const mosquitto*, Challenge> pending;
};


// Or-accumulates every byte difference without an early exit, so the time taken does not depend on
// where the first mismatch lies. volatile keeps the compiler from shortening the loop.
bool constantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

bool fillRandom(std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // getrandom may return fewer bytes than asked, so the loop continues. An error or a zero
    // return fails the whole fill.
    const ssize_t got = getrandom(out + done, n - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

int onAuthStart(int, void* event_data, void* userdata) {
  auto* state = static_cast<PluginState*>(userdata);
  auto* ed = static_cast<mosquitto_evt_extended_auth*>(event_data);
  // A missing or different method is deferred to other handlers rather than refused.
  if (ed->auth_method == nullptr || std::string_view(ed->auth_method) != mq::kAuthMethod) {
    return MOSQ_ERR_PLUGIN_DEFER;
  }
  const char* id = mosquitto_client_id(ed->client);
  Challenge challenge{id ? id : "", {}};
  if (!fillRandom(challenge.bytes.data(), challenge.bytes.size())) return MOSQ_ERR_UNKNOWN;
  // Allocated with mosquitto_malloc because the broker takes ownership of data_out and frees it.
  auto* out = static_cast<std::uint8_t*>(mosquitto_malloc(challenge.bytes.size()));
  if (out == nullptr) return MOSQ_ERR_NOMEM;
  std::memcpy(out, challenge.bytes.data(), challenge.bytes.size());
  {
    std::lock_guard lock(state->mutex);
    // Stored before the challenge is handed out, replacing any earlier pending challenge for this
    // client.
    state->pending[ed->client] = challenge;
  }
  ed->data_out = out;
  ed->data_out_len = static_cast<std::uint16_t>(challenge.bytes.size());
  return MOSQ_ERR_AUTH_CONTINUE;
}

int onAuthContinue(int, void* event_data, void* userdata) {
  auto* state = static_cast<PluginState*>(userdata);
  auto* ed = static_cast<mosquitto_evt_extended_auth*>(event_data);
  Challenge challenge;
  {
    std::lock_guard lock(state->mutex);
    auto it = state->pending.find(ed->client);
    // No pending challenge means the exchange was not started here, so the event is deferred.
    if (it == state->pending.end()) return MOSQ_ERR_PLUGIN_DEFER;
    challenge = it->second;
    state->pending.erase(it);  // one answer per challenge
  }
  const char* id = mosquitto_client_id(ed->client);
  // The current client id must still be the one the challenge was issued to.
  if (id == nullptr || challenge.clientId != id) return MOSQ_ERR_AUTH;
  // The expected answer is the SipHash-2-4 128-bit code over the 16 challenge bytes, keyed by the
  // key derived from the stored client id and the pad byte.
  const auto expected = mq::sipHash24_128(mq::deriveAuthKey(challenge.clientId, state->padByte),
                                          challenge.bytes.data(), challenge.bytes.size());
  // The length check comes first, so the comparison stays within both buffers; only an answer of
  // exactly the code's length can pass.
  if (ed->data_in == nullptr || ed->data_in_len != expected.size() ||
      !constantTimeEqual(static_cast<const std::uint8_t*>(ed->data_in), expected.data(), expected.size())) {
    mosquitto_log_printf(MOSQ_LOG_NOTICE, "SIPHASH-HMAC: wrong answer from %s", id);
    return MOSQ_ERR_AUTH;
  }
  return MOSQ_ERR_SUCCESS;
}

int onDisconnect(int, void* event_data, void* userdata) {
  auto* state = static_cast<PluginState*>(userdata);
  auto* ed = static_cast<mosquitto_evt_disconnect*>(event_data);
  std::lock_guard lock(state->mutex);
  // Drops a challenge that was never answered; erasing an absent key does nothing.
  state->pending.erase(ed->client);
  return MOSQ_ERR_SUCCESS;
}

int onMessage(int, void* event_data, void* userdata) {
  auto* state = static_cast<PluginState*>(userdata);
  auto* ed = static_cast<mosquitto_evt_message*>(event_data);
  if (!state->kickTopic.empty() && ed->topic != nullptr && state->kickTopic == ed->topic) {
    // The payload is taken as raw bytes of the given length without relying on a terminator; the
    // string copy adds the one c_str needs.
    const std::string target(static_cast<const char*>(ed->payload), ed->payloadlen);
    // false means the client's will message is not sent.
    mosquitto_kick_client_by_clientid(target.c_str(), false);
  }
  return MOSQ_ERR_SUCCESS;
}

}  // namespace

// The broker finds these by name; everything else stays hidden.
#define PLUGIN_EXPORT __attribute__((visibility("default")))

extern "C" {

// Chooses plugin interface 5 if the broker lists it; -1 tells the broker there is no common
// version.
PLUGIN_EXPORT int mosquitto_plugin_version(int supported_version_count, const int* supported_versions) {
  for (int i = 0; i < supported_version_count; ++i) {
    if (supported_versions[i] == 5) return 5;
  }
  return -1;
}

PLUGIN_EXPORT int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void** userdata, struct mosquitto_opt* options,
                          int option_count) {
  auto* state = new PluginState;
  state->id = identifier;
  for (int i = 0; i < option_count; ++i) {
    const std::string_view key = options[i].key;
    if (key == "pad_byte") {
      char* end = nullptr;
      const unsigned long value = std::strtoul(options[i].value, &end, 0);
      // Accepts decimal, 0x hex or leading-zero octal, but refuses an empty value, trailing text
      // and anything above 255. For example, "-1" wraps to a huge value and is refused, and "0x20"
      // gives 32.
      if (end == options[i].value || *end != '\0' || value > 0xff) {
        mosquitto_log_printf(MOSQ_LOG_ERR, "SIPHASH-HMAC: pad_byte must be 0..255");
        delete state;
        return MOSQ_ERR_INVAL;
      }
      state->padByte = static_cast<std::uint8_t>(value);
    } else if (key == "kick_topic") {
      state->kickTopic = options[i].value;
    }
  }
  *userdata = state;
  // The same state pointer goes to every callback as userdata and is also stored in *userdata for
  // cleanup.
  mosquitto_callback_register(identifier, MOSQ_EVT_EXT_AUTH_START, onAuthStart, nullptr, state);
  mosquitto_callback_register(identifier, MOSQ_EVT_EXT_AUTH_CONTINUE, onAuthContinue, nullptr, state);
  mosquitto_callback_register(identifier, MOSQ_EVT_DISCONNECT, onDisconnect, nullptr, state);
  // The message callback is registered only when a kick topic is set, and cleanup checks the same
  // condition before unregistering it.
  if (!state->kickTopic.empty()) {
    mosquitto_callback_register(identifier, MOSQ_EVT_MESSAGE, onMessage, nullptr, state);
  }
  return MOSQ_ERR_SUCCESS;
}

PLUGIN_EXPORT int mosquitto_plugin_cleanup(void* userdata, struct mosquitto_opt*, int) {
  auto* state = static_cast<PluginState*>(userdata);
  // With no state stored there is nothing to unregister or free.
  if (state == nullptr) return MOSQ_ERR_SUCCESS;
  mosquitto_callback_unregister(state->id, MOSQ_EVT_EXT_AUTH_START, onAuthStart, nullptr);
  mosquitto_callback_unregister(state->id, MOSQ_EVT_EXT_AUTH_CONTINUE, onAuthContinue, nullptr);
  mosquitto_callback_unregister(state->id, MOSQ_EVT_DISCONNECT, onDisconnect, nullptr);
  if (!state->kickTopic.empty()) mosquitto_callback_unregister(state->id, MOSQ_EVT_MESSAGE, onMessage, nullptr);
  delete state;
  return MOSQ_ERR_SUCCESS;
}

}  // extern "C"

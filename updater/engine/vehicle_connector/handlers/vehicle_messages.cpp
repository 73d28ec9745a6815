/*
 * Decodes the five jux messages from protobuf wire bytes through one generic loop. decode reads
 * each key with WireReader and hands its number and wire type to a per-message visitor; when the
 * visitor returns false, decode skips the field. The visitors call readBool, readEnum or readText,
 * which check the wire type through WireReader and then assign, so a repeated field overwrites its
 * earlier value. The debugFmt overloads print each message by name and field, passing enumeration
 * fields through small wrapper types so that known numbers print as names.
 */
#include "updater/engine/vehicle_connector/handlers/vehicle_messages.h"

#include "updater/common/url/shown_url.h"
#include "updater/engine/vehicle_connector/handlers/wire_reader.h"

namespace updater::vehicle_connector::handlers::jux {

namespace {

// Decodes a message whose known fields the visitor reads; other fields are
// skipped; the last occurrence of a field wins.
template <typename M, typename Visit>
tl::expected<M, std::string> decode(std::string_view bytes, std::string_view name, Visit visit) {
  // Default-constructed, so absent fields keep the header's defaults; empty bytes give a message
  // with every field at its default.
  M message;
  WireReader reader(bytes, name);
  while (!reader.atEnd()) {
    // A failure at key level carries no field name, for example "invalid tag value: 0".
    auto key = reader.key();
    if (!key) return tl::unexpected(key.error());
    // The visitor returns true when it consumed a known field, false for an unknown number, or the
    // error of a known field with a wrong wire type or a bad value.
    auto handled = visit(message, reader, key->first, key->second);
    if (!handled) return tl::unexpected(handled.error());
    // Only unknown fields are skipped; a handled field has already moved the reader past its
    // value.
    if (!*handled) {
      auto skipped = reader.skip(key->first, key->second);
      if (!skipped) return tl::unexpected(skipped.error());
    }
  }
  return message;
}

using Handled = tl::expected<bool, std::string>;

Handled readBool(WireReader& r, std::string_view field, WireType type, bool& target) {
  auto v = r.varint(field, type);
  if (!v) return tl::unexpected(v.error());
  // Any nonzero varint counts as true, so 2 or 300 both give true.
  target = *v != 0;
  return true;
}

Handled readEnum(WireReader& r, std::string_view field, WireType type, std::int32_t& target) {
  auto v = r.varint(field, type);
  if (!v) return tl::unexpected(v.error());
  // Keeps the low 32 bits and converts them to signed, so 0xFFFFFFFF becomes -1 and bits above 32
  // are dropped.
  target = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v & 0xFFFFFFFFu));
  return true;
}

Handled readText(WireReader& r, std::string_view field, WireType type, std::string& target) {
  auto v = r.text(field, type);
  if (!v) return tl::unexpected(v.error());
  target = std::move(*v);
  return true;
}


// Names for status values 0 to 3; any other number, negatives included, prints as its decimal
// digits.
void statusName(debug::DebugWriter& w, std::int32_t status) {
  static constexpr const char* kNames[] = {"Undefined", "Valid", "Unsupported", "Error"};
  if (status >= 0 && status < 4) {
    w.write(kNames[status]);
  } else {
    w.write(std::to_string(status));
  }
}

// Names for connectivity values 0 to 4, with index 3 matching kDataConnected; other numbers print
// as digits.
void networkName(debug::DebugWriter& w, std::int32_t value) {
  static constexpr const char* kNames[] = {"Undefined", "DataDisconnected", "DataConnecting", "DataConnected",
                                           "DataSuspended"};
  if (value >= 0 && value < 5) {
    w.write(kNames[value]);
  } else {
    w.write(std::to_string(value));
  }
}

// Distinct types so that the field overloads pick the debugFmt below, which prints a name; a plain
// int32 would print as a number.
struct StatusField {
  std::int32_t value;
};
void debugFmt(debug::DebugWriter& w, StatusField s) { statusName(w, s.value); }
struct NetworkField {
  std::int32_t value;
};
void debugFmt(debug::DebugWriter& w, NetworkField s) { networkName(w, s.value); }

}  // namespace

tl::expected<String, std::string> decodeString(std::string_view bytes) {
  return decode<String>(bytes, "String", [](String& m, WireReader& r, std::uint32_t n, WireType t) -> Handled {
    if (n == 1) return readText(r, "value", t, m.value);
    return false;
  });
}

tl::expected<StatefulBool, std::string> decodeStatefulBool(std::string_view bytes) {
  return decode<StatefulBool>(bytes, "StatefulBool",
                              [](StatefulBool& m, WireReader& r, std::uint32_t n, WireType t) -> Handled {
                                // Fields may come in any order, since each key is matched by
                                // number; the table's clamp rows send status and then value.
                                if (n == 1) return readEnum(r, "status", t, m.status);
                                if (n == 2) return readBool(r, "value", t, m.value);
                                return false;
                              });
}

tl::expected<PrivacyModes, std::string> decodePrivacyModes(std::string_view bytes) {
  return decode<PrivacyModes>(bytes, "PrivacyModes",
                              [](PrivacyModes& m, WireReader& r, std::uint32_t n, WireType t) -> Handled {
                                // A repeated field takes its last value: bytes 0x08 0x01 0x08 0x00
                                // leave isFullPrivacyModeActive false.
                                if (n == 1) return readBool(r, "isFullPrivacyModeActive", t, m.isFullPrivacyModeActive);
                                if (n == 2) return readBool(r, "isDormantModeActive", t, m.isDormantModeActive);
                                if (n == 3) {
                                  return readBool(r, "isPermanentFlightModeActive", t, m.isPermanentFlightModeActive);
                                }
                                return false;
                              });
}

tl::expected<MobileNetworkStatus, std::string> decodeMobileNetworkStatus(std::string_view bytes) {
  return decode<MobileNetworkStatus>(
      bytes, "MobileNetworkStatus", [](MobileNetworkStatus& m, WireReader& r, std::uint32_t n, WireType t) -> Handled {
        if (n == 1) return readEnum(r, "connectivity", t, m.connectivity);
        return false;
      });
}

tl::expected<UpdateServerConnectionInfo, std::string> decodeUpdateServerConnectionInfo(std::string_view bytes) {
  return decode<UpdateServerConnectionInfo>(
      bytes, "UpdateServerConnectionInfo",
      [](UpdateServerConnectionInfo& m, WireReader& r, std::uint32_t n, WireType t) -> Handled {
        if (n == 1) return readEnum(r, "status", t, m.status);
        if (n == 2) return readText(r, "updateServerBaseUrl", t, m.updateServerBaseUrl);
        return false;
      });
}

void debugFmt(debug::DebugWriter& w, const String& m) { debug::DebugStruct(w, "String").field("value", m.value).finish(); }

void debugFmt(debug::DebugWriter& w, const StatefulBool& m) {
  debug::DebugStruct(w, "StatefulBool").field("status", StatusField{m.status}).field("value", m.value).finish();
}

void debugFmt(debug::DebugWriter& w, const PrivacyModes& m) {
  debug::DebugStruct(w, "PrivacyModes")
      .field("isFullPrivacyModeActive", m.isFullPrivacyModeActive)
      .field("isDormantModeActive", m.isDormantModeActive)
      .field("isPermanentFlightModeActive", m.isPermanentFlightModeActive)
      .finish();
}

void debugFmt(debug::DebugWriter& w, const MobileNetworkStatus& m) {
  debug::DebugStruct(w, "MobileNetworkStatus").field("connectivity", NetworkField{m.connectivity}).finish();
}

// The URL is written through url::shown, as in the handler's log line, not as the raw string.
void debugFmt(debug::DebugWriter& w, const UpdateServerConnectionInfo& m) {
  debug::DebugStruct(w, "UpdateServerConnectionInfo")
      .field("status", StatusField{m.status})
      .field("updateServerBaseUrl", url::shown(m.updateServerBaseUrl))
      .finish();
}

}  // namespace updater::vehicle_connector::handlers::jux

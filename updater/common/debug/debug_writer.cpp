/*
 * Holds the out-of-line parts of the debug forms: quoting of texts, booleans, steady-clock
 * instants, indentation of nested values, and the closing of structs, tuples and sequences.
 */
#include "updater/common/debug/debug_writer.h"

#include <cstdio>

namespace updater::debug {

void DebugWriter::appendIndented(std::string_view text) {
  for (char c : text) {
    m_out += c;
    // Each newline of a nested value gains four spaces, so "Some(\n    5,\n)" nested once reads
    // "Some(\n        5,\n    )".
    if (c == '\n') m_out += "    ";
  }
}

void debugFmt(DebugWriter& w, std::string_view text) {
  std::string& out = w.out();
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void debugFmt(DebugWriter& w, bool value) { w.write(value ? "true" : "false"); }

void debugFmt(DebugWriter& w, std::chrono::steady_clock::time_point instant) {
  const auto since = instant.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Splits into whole seconds and the nanoseconds left over: 5.000000007s gives tv_sec 5 and
  // tv_nsec 7.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  DebugStruct(w, "Instant").field("tv_sec", seconds.count()).field("tv_nsec", nanos.count()).finish();
}

void DebugStruct::finish() {
  // With no field written, nothing is closed, so an empty record shows as its name alone.
  if (!m_any) return;
  m_w.write(m_w.alternate() ? "\n}" : " }");
}

void DebugTuple::finish() {
  if (!m_any) return;
  m_w.write(m_w.alternate() ? "\n)" : ")");
}

void DebugSeq::finish() {
  // A sequence always closes, so an empty list is "[]" in both forms. In the alternate form the
  // bracket goes on its own line after the last entry.
  if (m_any && m_w.alternate()) m_w.write("\n");
  m_w.out() += m_close;
}

}  // namespace updater::debug

// Debug forms of the updater's records: the record's type name with its
// fields, texts quoted, absent values as None, lists in brackets, in a compact
// one-line form or an alternate form that spreads records over indented lines:
//
//   Trigger { Time: 7200, name: Some("x") }
//
//   Trigger {
//       Time: 7200,
//       name: Some(
//           "x",
//       ),
//   }
//
// A type takes part by a `debugFmt(DebugWriter&, const T&)` found by argument
// lookup; texts, numbers, booleans, optionals, lists and sets are built in.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace updater::debug {

class DebugWriter {
 public:
  explicit DebugWriter(bool alternate = false) : m_alternate(alternate) {}
  bool alternate() const noexcept { return m_alternate; }
  std::string& out() noexcept { return m_out; }
  void write(std::string_view text) { m_out += text; }
  // Writes a nested value: in the alternate form on its own indented lines.
  template <typename T>
  void nested(const T& value);
  std::string take() { return std::move(m_out); }

 private:
  void appendIndented(std::string_view text);
  bool m_alternate;
  std::string m_out;
};

void debugFmt(DebugWriter& w, std::string_view text);
inline void debugFmt(DebugWriter& w, const std::string& text) { debugFmt(w, std::string_view(text)); }
inline void debugFmt(DebugWriter& w, const char* text) { debugFmt(w, std::string_view(text)); }
void debugFmt(DebugWriter& w, bool value);
// "Instant { tv_sec: 5, tv_nsec: 7 }" (seconds and nanoseconds of the steady clock).
void debugFmt(DebugWriter& w, std::chrono::steady_clock::time_point instant);
template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
void debugFmt(DebugWriter& w, T value) {
  w.write(std::to_string(value));
}

// Raw text, written as it stands (for values whose form is fixed elsewhere).
struct Verbatim {
  std::string_view text;
};
inline void debugFmt(DebugWriter& w, Verbatim v) { w.write(v.text); }

class DebugStruct {
 public:
  DebugStruct(DebugWriter& w, std::string_view name) : m_w(w) { m_w.write(name); }
  template <typename T>
  DebugStruct& field(std::string_view name, const T& value);
  void finish();

 private:
  DebugWriter& m_w;
  bool m_any = false;
};

class DebugTuple {
 public:
  DebugTuple(DebugWriter& w, std::string_view name) : m_w(w) { m_w.write(name); }
  template <typename T>
  DebugTuple& field(const T& value);
  void finish();

 private:
  DebugWriter& m_w;
  bool m_any = false;
};

// Lists ("[" "]") and sets ("{" "}").
class DebugSeq {
 public:
  DebugSeq(DebugWriter& w, char open, char close) : m_w(w), m_close(close) { m_w.out() += open; }
  template <typename T>
  DebugSeq& entry(const T& value);
  void finish();

 private:
  DebugWriter& m_w;
  char m_close;
  bool m_any = false;
};

template <typename T>
void debugFmt(DebugWriter& w, const std::optional<T>& value) {
  if (!value) {
    w.write("None");
    return;
  }
  DebugTuple(w, "Some").field(*value).finish();
}

template <typename T>
void debugFmt(DebugWriter& w, const std::vector<T>& values) {
  DebugSeq seq(w, '[', ']');
  for (const auto& v : values) seq.entry(v);
  seq.finish();
}

template <typename T, typename H, typename E>
void debugFmt(DebugWriter& w, const std::unordered_set<T, H, E>& values) {
  DebugSeq seq(w, '{', '}');
  for (const auto& v : values) seq.entry(v);
  seq.finish();
}

template <typename A, typename B>
void debugFmt(DebugWriter& w, const std::pair<A, B>& pair) {
  DebugTuple(w, "").field(pair.first).field(pair.second).finish();
}

template <typename T>
std::string debugString(const T& value, bool alternate = false) {
  DebugWriter w(alternate);
  debugFmt(w, value);
  return w.take();
}

// --- implementation ---

template <typename T>
void DebugWriter::nested(const T& value) {
  if (!m_alternate) {
    debugFmt(*this, value);
    return;
  }
  DebugWriter inner(true);
  debugFmt(inner, value);
  appendIndented(inner.out());
}

template <typename T>
DebugStruct& DebugStruct::field(std::string_view name, const T& value) {
  if (m_w.alternate()) {
    m_w.write(m_any ? "" : " {");
    m_w.write("\n    ");
    m_w.write(name);
    m_w.write(": ");
    m_w.nested(value);
    m_w.write(",");
  } else {
    m_w.write(m_any ? ", " : " { ");
    m_w.write(name);
    m_w.write(": ");
    m_w.nested(value);
  }
  m_any = true;
  return *this;
}

template <typename T>
DebugTuple& DebugTuple::field(const T& value) {
  if (m_w.alternate()) {
    m_w.write(m_any ? "\n    " : "(\n    ");
    m_w.nested(value);
    m_w.write(",");
  } else {
    m_w.write(m_any ? ", " : "(");
    m_w.nested(value);
  }
  m_any = true;
  return *this;
}

template <typename T>
DebugSeq& DebugSeq::entry(const T& value) {
  if (m_w.alternate()) {
    m_w.write("\n    ");
    m_w.nested(value);
    m_w.write(",");
  } else {
    if (m_any) m_w.write(", ");
    m_w.nested(value);
  }
  m_any = true;
  return *this;
}

}  // namespace updater::debug

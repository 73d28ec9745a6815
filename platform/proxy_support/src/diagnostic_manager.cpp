/*
 * Keeps ten client records in a pool that each handed-out record shares, and encodes them with the
 * two error codes into the snapshot's bytes. get_client_diagnostic_data marks a free slot held and
 * returns a shared_ptr whose deleter only clears that mark. get_diagnostic_info reads every
 * record, held or not, each under its own lock.
 */
#include "proxy_support/diagnostic_manager.h"

#include <algorithm>
#include <limits>

namespace tunnel_gate {
namespace {

// Appends the low width bytes of value, most significant first: put(b, 0x0102, 2) appends 0x01
// then 0x02.
void put(std::vector<std::uint8_t>& bytes, std::uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Milliseconds from a time point to now; -1 for no time point.
std::int64_t age_ms(std::int64_t then, std::int64_t now) {
  if (then <= 0) return -1;
  // A time point later than now counts as age 0; nanoseconds are cut to whole milliseconds, so
  // 2,500,000 ns gives 2.
  return now > then ? (now - then) / 1000000 : 0;
}

}  // namespace

Diagnostic_manager::Diagnostic_manager(System_calls& system_calls)
    : m_system_calls(system_calls), m_pool(std::make_shared<Pool>()) {}

std::shared_ptr<Client_diagnostic_data> Diagnostic_manager::get_client_diagnostic_data() {
  std::lock_guard lock(m_pool->mutex);
  for (std::size_t slot = 0; slot < record_count; ++slot) {
    if (m_pool->held[slot]) continue;
    m_pool->held[slot] = true;
    Client_diagnostic_data& record = m_pool->records[slot];
    record.reset(m_system_calls.get_current_time());
    // The deleter keeps the pool alive and only marks the slot free again.
    auto pool = m_pool;
    return std::shared_ptr<Client_diagnostic_data>(&record, [pool, slot](Client_diagnostic_data*) {
      std::lock_guard release_lock(pool->mutex);
      pool->held[slot] = false;
    });
  }
  return nullptr;
}

void Diagnostic_manager::set_general_error_code(std::uint32_t code) { m_general_error_code.store(code); }

void Diagnostic_manager::set_health_server_error_code(std::uint32_t code) { m_health_server_error_code.store(code); }

Diagnostic_info Diagnostic_manager::get_diagnostic_info() {
  const std::int64_t now = m_system_calls.get_current_time();
  Diagnostic_info info;
  put(info.bytes, m_general_error_code.load(), 4);
  put(info.bytes, m_health_server_error_code.load(), 4);
  put(info.bytes, record_count, 1);
  for (const Client_diagnostic_data& record : m_pool->records) {
    const Client_diagnostic_data::Values values = record.values();
    // An oid longer than 65535 bytes is cut so that its length fits the two-byte field.
    const std::size_t oid_length = std::min<std::size_t>(values.oid.size(), std::numeric_limits<std::uint16_t>::max());
    put(info.bytes, oid_length, 2);
    info.bytes.insert(info.bytes.end(), values.oid.begin(), values.oid.begin() + static_cast<std::ptrdiff_t>(oid_length));
    put(info.bytes, values.connected ? 1 : 0, 1);
    put(info.bytes, values.bytes_to_backend, 8);
    put(info.bytes, values.bytes_to_client, 8);
    put(info.bytes, values.client_reads, 8);
    // The -1 for no time point is written as eight 0xFF bytes.
    put(info.bytes, static_cast<std::uint64_t>(age_ms(values.connection_start, now)), 8);
    put(info.bytes, static_cast<std::uint64_t>(age_ms(values.latest_transfer, now)), 8);
  }
  return info;
}

}  // namespace tunnel_gate

/*
 * Connects to a unix-domain stream socket and exchanges newline-terminated text messages over it.
 * connect_unix must succeed first; it yields the Client whose send and receive share one socket.
 * receive keeps bytes read past a line in a member buffer for the next call. Socket errors come
 * back as failed Results, while cancellation escapes as a thrown system_error.
 */
#include "updater/engine/states/reconcile/install/notify_sleep/message_stream/client.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "updater/common/text/utf8.h"
#include "updater/engine/states/reconcile/install/notify_sleep/message_stream/invalid_message_error.h"

namespace updater::message_stream::client {

namespace asio = boost::asio;
using asio::local::stream_protocol;

namespace {

// A cancelled wait ends the task as cancelled, not with an error value: the
// caller that cancelled decides what that means.
void throwIfCancelled(const boost::system::error_code& ec) {
  // Throwing makes the abort leave the coroutine as an exception rather than as a Result that a
  // caller would treat as an ordinary failure.
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

}  // namespace

boost::asio::awaitable<Result<std::unique_ptr<Client>>> Client::connect_unix(const std::string& pathArgument) {
  // Copied before the first co_await so it stays valid while the coroutine is suspended.
  const std::string path = pathArgument;
  // Built in their own statements: GCC 12 mishandles temporaries of an
  // expression that also holds a co_await.
  const auto executor = co_await asio::this_coro::executor;
  stream_protocol::socket socket(executor);
  const stream_protocol::endpoint endpoint(path);
  boost::system::error_code ec;
  co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  throwIfCancelled(ec);
  if (ec) co_return fail(ec.message());
  co_return std::make_unique<Client>(std::move(socket));
}

boost::asio::awaitable<Result<void>> Client::send(const std::string& textArgument) {
  std::string line = textArgument;
  // A failed delimiter check is returned as is, and nothing is written.
  if (auto checked = message::check_delimiter(line); !checked) co_return checked;
  line += '\n';
  boost::system::error_code ec;
  // The buffer refers to line, which lives in the coroutine frame until the write completes.
  const auto buffer = asio::buffer(line);
  co_await asio::async_write(m_socket, buffer, asio::redirect_error(asio::use_awaitable, ec));
  throwIfCancelled(ec);
  if (ec) co_return fail(ec.message());
  co_return Result<void>{};
}

boost::asio::awaitable<Result<std::string>> Client::receive() {
  boost::system::error_code ec;
  auto buffer = asio::dynamic_buffer(m_buffer);
  // async_read_until may read beyond the newline; length counts bytes up to and including it, and
  // the rest stays in m_buffer.
  const std::size_t length =
      co_await asio::async_read_until(m_socket, buffer, '\n', asio::redirect_error(asio::use_awaitable, ec));
  throwIfCancelled(ec);
  std::string line;
  if (!ec) {
    // E.g. m_buffer "a\r\nb" gives length 3 and line "a\r\n", returned as "a", with "b" kept; a
    // later end of stream returns "b" through the eof branch.
    line = m_buffer.substr(0, length);
    m_buffer.erase(0, length);
  } else if (ec == asio::error::eof) {
    if (m_buffer.empty()) co_return fail("unexpected end of file");
    line.swap(m_buffer);
  } else {
    co_return fail(ec.message());
  }
  // Checked on the whole line, before its terminator is stripped.
  if (!text::isValidUtf8(line)) co_return fail("stream did not contain valid UTF-8");
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  co_return line;
}

}  // namespace updater::message_stream::client

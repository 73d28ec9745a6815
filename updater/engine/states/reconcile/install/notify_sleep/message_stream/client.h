// Newline-delimited messages over a unix-domain stream socket: each message
// is one line of text followed by "\n".
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "updater/common/error/error.h"

namespace updater::message_stream::client {

class Client {
 public:
  explicit Client(boost::asio::local::stream_protocol::socket socket) : m_socket(std::move(socket)) {}

  static boost::asio::awaitable<Result<std::unique_ptr<Client>>> connect_unix(const std::string& path);

  // Writes the text and one newline; the text must not hold a newline.
  boost::asio::awaitable<Result<void>> send(const std::string& text);

  // The next line without its newline and a carriage return before that. The
  // end of the stream ends a line; an end before any byte is an error, and so
  // are bytes that are not UTF-8.
  boost::asio::awaitable<Result<std::string>> receive();

 private:
  boost::asio::local::stream_protocol::socket m_socket;
  std::string m_buffer;  // bytes read past the last line
};

}  // namespace updater::message_stream::client

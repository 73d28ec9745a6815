// A minimal C++ program on libcarlink: it creates a connection, connects to
// the broker, subscribes a topic, publishes a message on it, receives that
// message and deletes the connection. The enhanced authentication needs
// nothing from the program: the library answers the broker's challenge.
//
//   cmake -S sdk/examples/cpp -B build/example -DCMAKE_PREFIX_PATH=<install prefix>
//   cmake --build build/example
//   build/example/carlink_example 127.0.0.1 1881      (host and port of the broker)
//
// Exit code 0 when the message came back, 1 otherwise, 2 for a command line
// it cannot read.
#include <clsdk/sdk_factory.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

using namespace fennic::clsdk;

namespace {

const std::string kTopic = "app-services/example/greeting";

// What the callbacks report; they run on the connection's network thread.
class Events {
 public:
  void set(std::optional<AckStatus>& field, AckStatus value) { update([&] { field = value; }); }
  void set(std::optional<std::string>& field, const std::string& value) { update([&] { field = value; }); }

  // The field once it is set, nothing after five seconds without it.
  template <typename T>
  std::optional<T> waitFor(const std::optional<T>& field) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return field.has_value(); });
    return field;
  }

  std::optional<AckStatus> subscription;
  std::optional<std::string> message;

 private:
  template <typename Change>
  void update(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
};

// The usage, after what was wrong (when something was); exit code 2.
int usage(const std::string& problem = "", const std::string& argument = "") {
  if (!problem.empty()) std::cerr << "carlink_example: " << problem << ": '" << argument << "'\n";
  std::cerr << "usage: carlink_example [host] [port]   (default 127.0.0.1 1881)" << std::endl;
  return 2;
}

// The port as a number from 1 to 65535, 0 for any other text: the library
// would take a port it cannot read as its default port.
int parsePort(const std::string& text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string host = argc > 1 ? argv[1] : "127.0.0.1";
  if (host == "--help" || host == "-h") return usage();
  if (host.rfind('-', 0) == 0) return usage("unknown option", host);
  if (argc > 3) return usage("unexpected argument", argv[3]);
  const int port = argc > 2 ? parsePort(argv[2]) : 1881;
  if (port == 0) return usage("the port is not a number from 1 to 65535", argv[2]);
  std::cout << "libcarlink " << VehicleConnector::getVersion() << std::endl;

  Events events;  // outlives the connection, whose callbacks use it
  // Empty when refused: a service id of 5 to 23 bytes, not in use, at most
  // four connections per process. The last copy hands it back to the factory.
  std::shared_ptr<VehicleConnector> connection = SDKFactory::createInstance(
      "example-cpp", R"({"hostname": ")" + host + R"(", "port": )" + std::to_string(port) + "}");
  if (!connection) {
    std::cerr << "createInstance refused the connection" << std::endl;
    return 1;
  }
  VehicleConnector* self = connection.get();
  connection->init(
      [&](const std::string& topic, PayloadStatus status, const std::string& payload, const Metadata& metadata) {
        if (status != PayloadStatus::Ok) {  // ReceivedInvalidPayload: the payload is empty
          std::cerr << "invalid payload on " << topic << std::endl;
          return;
        }
        std::cout << "received on " << topic << " (type " << metadata.typeUrl << "): " << payload << std::endl;
        events.set(events.message, payload);
      },
      [&](const std::string& topic, AckStatus status, int msgId) {
        // A subscription is acknowledged with the message id -1, a
        // publication with the id that publish returned.
        if (msgId == -1 && topic == kTopic) events.set(events.subscription, status);
      },
      [self](ConnectionStatus status) {
        // Subscriptions are not renewed by the library after a reconnection.
        if (status == ConnectionStatus::Reconnected) self->registerTopic(kTopic);
        std::cerr << "connection status " << static_cast<int>(status) << std::endl;
      });

  int result = 1;
  const ConnectionStatus status = connection->connect();
  if (status != ConnectionStatus::Ok) {
    std::cerr << "connect: connection status " << static_cast<int>(status) << std::endl;
  } else if (!connection->registerTopic(kTopic) || events.waitFor(events.subscription) != AckStatus::Ok) {
    std::cerr << "subscription of " << kTopic << " failed" << std::endl;
  } else if (connection->publish(kTopic, "hello from C++", "example.Greeting", "", Options()) <= 0) {
    std::cerr << "publish refused" << std::endl;
  } else if (!events.waitFor(events.message)) {
    std::cerr << "nothing received on " << kTopic << std::endl;
  } else {
    result = 0;
  }
  connection->disConnect();
  connection.reset();  // deleteInstance: no callback runs after this
  return result;
}

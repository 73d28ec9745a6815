// The simulated health connector as a program, steered through its standard
// input: commands in any letter case, stream events and answers on stdout.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "health_services.grpc.pb.h"
#include "testing/child_process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace {

using HealthMessages::V1::ClientHealthMessage;
using HealthMessages::V1::PlatformHealthMessage;
using edge_testing::readFile;
using edge_testing::waitForText;

// Runs the real binary through /bin/sh with stdin redirected from a FIFO, so commands are written
// into the FIFO while stdout goes to a file the test polls.
TEST(SimHealthConnectorProgram, PrintsStreamsAndTakesCommandsInAnyCase) {
  edge_testing::TempDir dir("simhc");
  const std::string address = edge_testing::freeLoopbackEndpoint();
  const std::string fifo = dir.file("stdin");
  const std::string output = dir.file("output.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  edge_testing::ChildProcess program(
      "/bin/sh", {"-c", std::string("exec ") + HEALTH_CONNECTOR_BINARY + " " + address + " <" + fifo}, {}, output);
  // Opening a FIFO for writing blocks until a reader opens it, which happens once the shell sets
  // up the child's stdin.
  const int input = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(input, 0);
  const auto command = [&](const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  // Waits for the listening line before connecting, so the client does not race the server's bind.
  ASSERT_TRUE(waitForText(output, "health connector listening on port")) << readFile(output);

  auto stub = HealthServices::V1::HealthService::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  auto stream = stub->RegisterForHealthMessagesStream(&context);
  ClientHealthMessage registration;
  registration.mutable_registration_req()->set_client_name("vexa_test");
  ASSERT_TRUE(stream->Write(registration));
  ASSERT_TRUE(waitForText(output, "stream 0 message: registration vexa_test")) << readFile(output);

  command("STREAMS");
  EXPECT_TRUE(waitForText(output, "stream 0 open vexa_test")) << readFile(output);
  // "Hb" in mixed case shows the command word is case-insensitive; the name matches the
  // registration, so the request goes to this stream.
  command("Hb vexa_test 7");
  PlatformHealthMessage in;
  ASSERT_TRUE(stream->Read(&in));
  EXPECT_EQ(in.check_heartbeat_req().unique_request_id(), 7u);
  command("koff");
  ASSERT_TRUE(stream->Read(&in));
  EXPECT_EQ(in.state_change_req().target_signal(), HealthMessages::V1::KOFF);

  ClientHealthMessage answer;
  answer.mutable_check_heartbeat_resp()->set_client_name("vexa_test");
  answer.mutable_check_heartbeat_resp()->set_unique_request_id(7);
  ASSERT_TRUE(stream->Write(answer));
  EXPECT_TRUE(waitForText(output, "stream 0 message: heartbeat answer vexa_test 7")) << readFile(output);

  // Malformed and unknown commands answer a line and leave the stream open.
  command("hb vexa_test");
  command("bogus");
  EXPECT_TRUE(waitForText(output, "unknown command: bogus")) << readFile(output);
  // Checked only after the later "bogus" line appeared: output keeps command order, so the usage
  // line is already there.
  EXPECT_NE(readFile(output).find("usage: hb <client name> <id>"), std::string::npos);
  command("end");
  // end closes the stream from the server side: the next Read fails and Finish reports OK.
  EXPECT_FALSE(stream->Read(&in));
  EXPECT_TRUE(stream->Finish().ok());
  EXPECT_TRUE(waitForText(output, "stream 0 ended")) << readFile(output);

  // "quit" stops the program while its input is still open.
  command("QUIT");
  // The program must exit with code 0 within ten seconds while the FIFO is still open for writing.
  EXPECT_EQ(program.waitForExit(std::chrono::seconds(10)), 0);
  ::close(input);
}

}  // namespace

// The simulated cloud connector as a program, steered through its standard input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <grpcpp/create_channel.h>

#include "cloud_connector_services.grpc.pb.h"
#include "testing/child_process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace {

namespace cc = cloud_connector_messages::v1;
using edge_testing::readFile;
using edge_testing::waitForText;

// Runs sim_cloud_connector as a child whose standard input is a named pipe. Each test writes
// command lines to input_ and talks to the program over gRPC as a client.
class CloudConnectorProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    address_ = edge_testing::freeLoopbackEndpoint();
    const std::string fifo = dir_.file("stdin");
    // A FIFO rather than a plain file: the program waits on it for more lines, and closing the
    // write end gives it end of input.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    output_ = dir_.file("output.txt");
    // exec replaces the shell with the program, so the signals and the exit status belong to the
    // program itself. The shell opens the FIFO as the program's stdin.
    process_ = std::make_unique<edge_testing::ChildProcess>(
        "/bin/sh", std::vector<std::string>{"-c", std::string("exec ") + CLOUD_CONNECTOR_BINARY + " " + address_ + " <" + fifo},
        std::map<std::string, std::string>{}, output_);
    // Opening a FIFO for writing blocks until the read end is opened, so the child has got as far
    // as its redirection when this returns.
    input_ = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(input_, 0);
    // The port is bound only once this line is printed, so the stub is made after it.
    ASSERT_TRUE(waitForText(output_, "cloud connector listening on port")) << readFile(output_);
    stub_ = cloud_connector_services::v1::TolvService::NewStub(
        grpc::CreateChannel(address_, grpc::InsecureChannelCredentials()));
  }
  void TearDown() override {
    if (input_ >= 0) ::close(input_);  // end of input stops the program
    // Closing the input must end the program with status 0 within 10 s.
    EXPECT_EQ(process_->waitForExit(std::chrono::seconds(10)), 0);
  }

  void command(const std::string& line) {
    const std::string text = line + "\n";
    // A short write would lose part of a command line, so it fails the test.
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The ClientContext must outlive its stream, so both are kept in one heap object and handed out
  // together.
  struct Client {
    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReaderWriter<cc::CommandEnvelopeReq, cc::CommandEnvelopeResp>> stream;
  };
  std::unique_ptr<Client> registerClient() {
    auto client = std::make_unique<Client>();
    // The deadline keeps a Read on an unanswered stream from blocking for ever.
    client->context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    client->stream = stub_->TolvCommandStream(&client->context);
    cc::CommandEnvelopeReq req;
    req.mutable_cmdregisterreq()->set_command_name("QVNotify");
    req.mutable_cmdregisterreq()->set_client_id("%container_update");
    // Every client registers the same command name and client id, so the clients differ only in
    // their stream number.
    EXPECT_TRUE(client->stream->Write(req));
    return client;
  }

  edge_testing::TempDir dir_{"simcc"};
  std::string address_;
  std::string output_;
  int input_ = -1;
  std::unique_ptr<edge_testing::ChildProcess> process_;
  std::unique_ptr<cloud_connector_services::v1::TolvService::Stub> stub_;
};

TEST_F(CloudConnectorProgramTest, AnswersRegistrationsAsToldAndSendsCommands) {
  auto first = registerClient();
  cc::CommandEnvelopeResp answer;
  ASSERT_TRUE(first->stream->Read(&answer));
  // The answer set by default: status 1, OkSubscribed, with the name QVNotify.
  EXPECT_EQ(answer.cmdregisterresp().status(), cc::CommandRegisterResp::OkSubscribed);
  EXPECT_EQ(answer.cmdregisterresp().tolv_command_name(), "QVNotify");
  EXPECT_TRUE(waitForText(output_, "stream 0 message: CmdRegisterReq { command_name: \"QVNotify\" client_id: "
                                   "\"%container_update\" }"))
      << readFile(output_);

  ASSERT_NO_FATAL_FAILURE(command("command check now"));
  ASSERT_TRUE(first->stream->Read(&answer));
  EXPECT_EQ(answer.cmdmessage().payload(), "check now");

  ASSERT_NO_FATAL_FAILURE(command("streams"));
  EXPECT_TRUE(waitForText(output_, "stream 0 open QVNotify for %container_update")) << readFile(output_);
  ASSERT_NO_FATAL_FAILURE(command("end"));
  // `end` closes the newest stream with OK, so Read returns false and Finish reports OK.
  EXPECT_FALSE(first->stream->Read(&answer));
  EXPECT_TRUE(first->stream->Finish().ok());

  // Malformed and unknown commands change nothing: the next registration is answered as before.
  for (const char* bad : {"answer", "answer x QVNotify", "answer 3", "answer 3 A B", "bogus"}) {
    // The lines are: a missing status, a status that is not a number, a missing name, extra text
    // after the name, and an unknown word.
    ASSERT_NO_FATAL_FAILURE(command(bad));
  }
  // The program handles lines in order, so once the error for the last line is in the file, the
  // earlier errors are too.
  EXPECT_TRUE(waitForText(output_, "error: unknown command: bogus")) << readFile(output_);
  EXPECT_THAT(readFile(output_), ::testing::HasSubstr("error: usage: answer <status number> <command name>, got: answer x"));
  auto second = registerClient();
  ASSERT_TRUE(second->stream->Read(&answer));
  EXPECT_EQ(answer.cmdregisterresp().status(), cc::CommandRegisterResp::OkSubscribed);

  ASSERT_NO_FATAL_FAILURE(command("answer 3 Other"));
  EXPECT_TRUE(waitForText(output_, "registrations will be answered: 3"));
  auto third = registerClient();
  ASSERT_TRUE(third->stream->Read(&answer));
  // Status 3 maps to ErrorAlreadyInUse, and the name comes from the command.
  EXPECT_EQ(answer.cmdregisterresp().status(), cc::CommandRegisterResp::ErrorAlreadyInUse);
  EXPECT_EQ(answer.cmdregisterresp().tolv_command_name(), "Other");

  ASSERT_NO_FATAL_FAILURE(command("answer empty"));
  EXPECT_TRUE(waitForText(output_, "registrations will be answered: empty"));
  auto fourth = registerClient();
  ASSERT_TRUE(fourth->stream->Read(&answer));
  // `answer empty` gives an envelope with no message case set.
  EXPECT_EQ(answer.message_case(), cc::CommandEnvelopeResp::MESSAGE_NOT_SET);

  // Unanswered: the next thing on the stream is the command.
  ASSERT_NO_FATAL_FAILURE(command("answer silent"));
  EXPECT_TRUE(waitForText(output_, "registrations will be answered: silent"));
  auto fifth = registerClient();
  // Streams are numbered from 0, so the fifth client is stream 4. Waiting for its message makes
  // sure the registration arrived, unanswered, before the command is sent.
  EXPECT_TRUE(waitForText(output_, "stream 4 message:")) << readFile(output_);
  ASSERT_NO_FATAL_FAILURE(command("command x"));
  ASSERT_TRUE(fifth->stream->Read(&answer));
  EXPECT_TRUE(answer.has_cmdmessage());
}

}  // namespace

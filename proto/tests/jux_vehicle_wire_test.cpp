// The vehicle data messages that the system reads or writes, as wire bytes.
#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>

#include "jux_vehicle.pb.h"

namespace {

namespace jux = jux::v0_0_2;
using google::protobuf::Message;

// Turns "0A 11" into the bytes 0x0A and 0x11: whitespace is skipped and each pair of hex digits
// becomes one byte; non-hex text makes std::stoi throw.
std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size();) {
    if (std::isspace(static_cast<unsigned char>(hex[i]))) {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Writes upper-case digit pairs separated by single spaces, so the result matches the case strings
// exactly; empty input gives "".
std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

// The builders return the concrete message as a Message, so the table below can treat every type
// alike.
std::unique_ptr<Message> vcs(int port) {
  auto m = std::make_unique<jux::VcsConnectionInfo>();
  m->set_address("https://vcs.local");
  m->set_port(port);
  m->set_vehicleuuid("TESTVIN0000000001");
  return m;
}

std::unique_ptr<Message> ups(const std::string& url) {
  auto m = std::make_unique<jux::UpdateServerConnectionInfo>();
  m->set_status(jux::STATUS_VALID);
  m->set_updateserverbaseurl(url);
  return m;
}

std::unique_ptr<Message> privacy(bool full, bool dormant, bool flight) {
  auto m = std::make_unique<jux::PrivacyModes>();
  m->set_isfullprivacymodeactive(full);
  m->set_isdormantmodeactive(dormant);
  m->set_ispermanentflightmodeactive(flight);
  return m;
}

// Hex runs spliced into the expected bytes where vcs() writes its address and vehicle id, each
// after its tag and the length 0x11 = 17.
const std::string kAddress = "68 74 74 70 73 3A 2F 2F 76 63 73 2E 6C 6F 63 61 6C";
const std::string kVin = "54 45 53 54 56 49 4E 30 30 30 30 30 30 30 30 30 31";

TEST(JuxVehicleWire, MessagesAsBytes) {
  // 8443 is written as FB 41 (0x7B|0x80, then 8443>>7 = 0x41); a port of 0 is the default and is
  // left out, and -1 takes ten bytes. The update-server URL has 26 characters, hence length 0x1A;
  // an empty URL is left out, and all-false privacy flags write nothing.
  const struct {
    const char* name;
    std::function<std::unique_ptr<Message>()> make;
    std::string hex;
  } cases[] = {
      {"vcs info without status", [] { return vcs(8443); }, "12 11 " + kAddress + " 18 FB 41 22 11 " + kVin},
      {"vcs info port 0 not written", [] { return vcs(0); }, "12 11 " + kAddress + " 22 11 " + kVin},
      {"vcs info port -1 in ten bytes", [] { return vcs(-1); },
       "12 11 " + kAddress + " 18 FF FF FF FF FF FF FF FF FF 01 22 11 " + kVin},
      {"update server", [] { return ups("https://ups.local:8444/api"); },
       "08 01 12 1A " + toHex("https://ups.local:8444/api")},
      {"update server with empty url", [] { return ups(""); }, "08 01"},
      {"privacy all false", [] { return privacy(false, false, false); }, ""},
      {"privacy full", [] { return privacy(true, false, false); }, "08 01"},
      {"privacy dormant", [] { return privacy(false, true, false); }, "10 01"},
      {"privacy all three", [] { return privacy(true, true, true); }, "08 01 10 01 18 01"},
      {"vin",
       [] {
         auto m = std::make_unique<jux::String>();
         m->set_value("TESTVIN0000000001");
         return m;
       },
       "0A 11 " + kVin},
  };
  // Each case is checked both ways: serialized bytes against the hex, and the hex parsed into a
  // fresh instance of the same type from New(), which must equal the original.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = c.make();
    EXPECT_EQ(toHex(message->SerializeAsString()), c.hex);
    std::unique_ptr<Message> back(message->New());
    ASSERT_TRUE(back->ParseFromString(fromHex(c.hex)));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*back, *message));
  }
}

TEST(JuxVehicleWire, ReadBackAsTheReaderSeesIt) {
  jux::VcsConnectionInfo info;
  // Absent fields read back as their defaults: STATUS_UNDEFINED and port 0.
  ASSERT_TRUE(info.ParseFromString(fromHex("12 11 " + kAddress + " 22 11 " + kVin)));
  EXPECT_EQ(info.status(), jux::STATUS_UNDEFINED);
  EXPECT_EQ(info.port(), 0);

  jux::MobileNetworkStatus network;
  // The unknown enum number 9 is kept.
  ASSERT_TRUE(network.ParseFromString(fromHex("08 09")));
  EXPECT_EQ(static_cast<int>(network.connectivity()), 9);
  EXPECT_EQ(toHex(network.SerializeAsString()), "08 09") << "an unknown enum number is written back";

  jux::StatefulBool clamp;
  // Status 1 reads as STATUS_VALID, and value 1 as true.
  ASSERT_TRUE(clamp.ParseFromString(fromHex("08 01 10 01")));
  EXPECT_EQ(clamp.status(), jux::STATUS_VALID);
  EXPECT_TRUE(clamp.value());

  jux::String truncated;
  // Length 5 is announced, but only one byte follows.
  EXPECT_FALSE(truncated.ParseFromString(fromHex("0A 05 41")));
}

TEST(JuxVehicleWire, WholeSchemaIsRegisteredAtStart) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  // Looked up from the generated pool without first creating any message of the file.
  const auto* file = pool->FindFileByName("jux_vehicle.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "jux.v0_0_2");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "google/protobuf/wrappers.proto");
  EXPECT_EQ(file->message_type_count(), 203);
  EXPECT_EQ(file->enum_type_count(), 2);
  // Enums are counted at file level and one level inside each top-level message; enums of nested
  // types are not.
  int enums = file->enum_type_count();
  int nested = 0;
  for (int i = 0; i < file->message_type_count(); ++i) {
    const auto* m = file->message_type(i);
    enums += m->enum_type_count();
    for (int j = 0; j < m->nested_type_count(); ++j) {
      // Map fields get a generated entry type; these are skipped, so only declared nested messages
      // are counted.
      if (!m->nested_type(j)->options().map_entry()) ++nested;
    }
  }
  EXPECT_EQ(enums, 122);
  EXPECT_EQ(nested, 2);
  const auto* claims = pool->FindMessageTypeByName("jux.v0_0_2.VehicleDeviceClaims");
  ASSERT_NE(claims, nullptr);
  // labeled_claims is a map field, whose entry type the loop above skipped.
  EXPECT_TRUE(claims->FindFieldByName("labeled_claims")->is_map());
  EXPECT_EQ(pool->FindMessageTypeByName("jux.v0_0_2.AuthCodeResponse")->oneof_decl_count(), 1);
  EXPECT_EQ(pool->FindEnumTypeByName("jux.v0_0_2.SideSensorState.SelfGlare")->value(0)->name(), "SELFGLARE_NOTDETECTED");
}

}  // namespace

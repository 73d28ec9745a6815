/*
 * Checks the byte codec from both sides. Writer lays integers out big-endian and puts a 32-bit
 * count before text and lists. The diagnostic encoders round trip through their decoders. Decoders
 * throw DecodeError when a count or length does not fit the bytes given.
 */
#include "ara/com/internal/codec.h"

#include <gtest/gtest.h>

#include "ara/com/internal/diag_codec.h"
#include "wim/services/diagnosticdatadistribution/diagnostic_data_distribution.h"

namespace {

using ara::com::internal::Bytes;
using ara::com::internal::DecodeError;
using ara::com::internal::Reader;
using ara::com::internal::Writer;
namespace diag = ara::com::internal::diag;
using wim::services::diagnosticdatadistribution::DiagnosticDataDistribution;

TEST(Codec, WritesBigEndianWithCountedSequences) {
  // Traced: U16 0x0102 gives 01 02 and U32 gives 03 04 05 06. Text("ab") gives the count 00 00 00
  // 02, then 'a' 'b'. U64List({0x0708}) gives the count 00 00 00 01, then eight bytes ending 07
  // 08, for 24 bytes in all.
  Bytes out = Writer().U16(0x0102).U32(0x03040506).Text("ab").U64List({0x0708}).bytes();
  EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0, 0, 2, 'a', 'b', 0, 0, 0, 1,
                        0, 0, 0, 0, 0, 0, 0x07, 0x08}));
}

TEST(Codec, RoundTripsTheDiagnosticArguments) {
  auto start = diag::DecodeStart(diag::EncodeStart({{"k", "v"}}, 0x05));
  EXPECT_EQ(start.argument, 0x05);
  EXPECT_EQ(start.meta.at("k"), "v");
  auto message = diag::DecodeHandleMessage(diag::EncodeHandleMessage(0x22, {0x9C, 0x03}, {}));
  EXPECT_EQ(message.serviceId, 0x22);
  EXPECT_EQ(message.data, (std::vector<std::uint8_t>{0x9C, 0x03}));
  auto values = DiagnosticDataDistribution::DecodeGetDiagnosticDataValues(
      DiagnosticDataDistribution::EncodeGetDiagnosticDataValues(0, {0x039A}));
  EXPECT_EQ(values.ids, (std::vector<std::uint64_t>{0x039A}));
}

// Input from another process decides nothing about allocation: every count
// and length is checked against the bytes that are really there.
TEST(Codec, RefusesShortOversizedOrTrailingInput) {
  struct Case {
    const char* name;
    Bytes input;
  };
  // Each input is a 32-bit length, then the blob. The second announces 5 bytes with only 2 behind
  // it. The third announces 0xFFFFFFFF with none behind it. The last announces 1 with 2 behind it,
  // leaving one byte unread.
  const Case cases[] = {
      {"empty", {}},
      {"blob longer than input", {0, 0, 0, 5, 1, 2}},
      {"huge blob length", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"trailing byte", {0, 0, 0, 1, 7, 8}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(diag::DecodeBlob(c.input), DecodeError) << c.name;
  }
  // A count far above what the four given bytes could hold must fail, not be trusted.
  EXPECT_THROW(diag::DecodeMeta(Bytes{0x7F, 0xFF, 0xFF, 0xFF}), DecodeError);
  EXPECT_THROW(DiagnosticDataDistribution::DecodeDataValuesHash(Bytes{0x10, 0, 0, 0, 1}), DecodeError);
  // U32 needs four bytes; three are given.
  EXPECT_THROW(Reader(Bytes{1, 2, 3}).U32(), DecodeError);
}

}  // namespace

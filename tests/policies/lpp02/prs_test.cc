// The PRS record is shared with the payroll function library byte for byte:
// every field must sit at its offset with its size, and a filled record must
// encode as little-endian whole numbers, IEEE reals and blank-padded texts.
#include "data/schema/prs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ppto {
namespace {

// Pins the memory layout of PrsRecord in two ways: by comparing the compiler's offsets and sizes
// with a table, and by copying whole records to raw bytes and reading those at fixed positions.
// Each table row holds the expected and the actual figures side by side, filled in by PRS_FIELD.
// The byte tests clear a record first, set some fields, and then inspect the copy. They repeat the
// offsets as plain numbers, so a layout change has to be made in the table and in those tests
// alike.
struct FieldLayout {
  const char* name;
  std::size_t offset;
  std::size_t size;
  std::size_t actual_offset;
  std::size_t actual_size;
};

// The offset and size passed in are the expected ones, and the actual ones are taken from the same
// field name, which also labels failures.
#define PRS_FIELD(field, off, sz) \
  FieldLayout { #field, off, sz, offsetof(PrsRecord, field), sizeof(PrsRecord::field) }

TEST(PrsRecordTest, EveryFieldSitsAtItsOffsetWithItsSize) {
  const std::vector<FieldLayout> fields = {
      PRS_FIELD(cptpag, 0, 4),         PRS_FIELD(tipo_sal, 4, 1),
      PRS_FIELD(agrup_cpt_ba, 5, 4),   PRS_FIELD(f_fin, 9, 4),
      PRS_FIELD(diaslrprm, 13, 4),     PRS_FIELD(agrup_cpt_bh, 17, 4),
      PRS_FIELD(tipcld, 21, 1),        PRS_FIELD(diaschgsal, 22, 4),
      PRS_FIELD(diasmenos, 26, 4),     PRS_FIELD(tipdmenos, 30, 1),
      PRS_FIELD(var_topsub, 31, 1),    PRS_FIELD(vlrsub, 32, 8),
      PRS_FIELD(agrup_cpt_bsv, 40, 4), PRS_FIELD(diasbsv, 44, 4),
      PRS_FIELD(factor_bsv, 48, 8),    PRS_FIELD(tipproy, 56, 1),
      PRS_FIELD(diaspry, 57, 4),       PRS_FIELD(agrup_cpt_pry, 61, 4),
      PRS_FIELD(por_exceso, 65, 8),    PRS_FIELD(vlr_exceso, 73, 8),
      PRS_FIELD(clasesal, 81, 1),      PRS_FIELD(ext_agrup, 82, 4),
      PRS_FIELD(ext_aplic, 86, 1),     PRS_FIELD(extf_fin, 87, 4),
      PRS_FIELD(ext_dias, 91, 4),      PRS_FIELD(ext_fte, 95, 1),
      PRS_FIELD(ext_div, 96, 8),       PRS_FIELD(diasause, 104, 8),
      PRS_FIELD(debug, 112, 1),        PRS_FIELD(tipo_prom, 113, 4),
      PRS_FIELD(fechabsv, 117, 4),     PRS_FIELD(fechaibsv, 121, 4),
      PRS_FIELD(tipporexc, 125, 4),
  };
  ASSERT_EQ(fields.size(), 33u);
  // Holds the end of the previous field: cptpag ends at 0 + 4 = 4, where tipo_sal starts, and that
  // ends at 5, where agrup_cpt_ba starts.
  std::size_t next = 0;
  for (const FieldLayout& f : fields) {
    EXPECT_EQ(f.actual_offset, f.offset) << f.name;
    EXPECT_EQ(f.actual_size, f.size) << f.name;
    // Packed with no gaps: each field starts where the one before ends.
    EXPECT_EQ(f.actual_offset, next) << f.name;
    next = f.actual_offset + f.actual_size;
  }
  EXPECT_EQ(next, 129u);
  // The walk ends at 125 + 4 = 129, but padding after the last field would show only in sizeof.
  EXPECT_EQ(sizeof(PrsRecord), 129u);
}

#undef PRS_FIELD

using Bytes = std::array<unsigned char, sizeof(PrsRecord)>;

// Copies memory as it stands, so the byte order seen by the tests is the machine's own.
Bytes BytesOf(const PrsRecord& prs) {
  Bytes b;
  std::memcpy(b.data(), &prs, sizeof prs);
  return b;
}

// The explicit length keeps zero bytes in the result instead of ending the text at the first one.
std::string TextAt(const Bytes& b, std::size_t offset, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(b.data()) + offset, size);
}

// Widened to unsigned so that failures list numbers and not characters. The range must lie within
// the record, since nothing here checks it.
std::vector<unsigned> BytesAt(const Bytes& b, std::size_t offset, std::size_t size) {
  return std::vector<unsigned>(b.begin() + offset, b.begin() + offset + size);
}

TEST(PrsRecordTest, ClearBlanksTheTextsAndZeroesTheNumbers) {
  PrsRecord prs;
  // Fills the record with a byte that is neither blank nor zero, so any byte ClearPrs leaves alone
  // is noticed.
  std::memset(&prs, 0x5A, sizeof prs);
  ClearPrs(prs);
  const Bytes b = BytesOf(prs);
  // The text fields as (offset, size).
  const std::vector<std::pair<std::size_t, std::size_t>> texts = {
      {0, 4},  {4, 1},  {5, 4},  {17, 4}, {21, 1}, {30, 1},  {40, 4}, {56, 1},
      {61, 4}, {81, 1}, {82, 4}, {86, 1}, {95, 1}, {113, 4}, {125, 4}};
  std::array<bool, sizeof(PrsRecord)> is_text{};
  for (const auto& [offset, size] : texts) {
    EXPECT_EQ(TextAt(b, offset, size), std::string(size, ' ')) << "offset " << offset;
    for (std::size_t i = offset; i < offset + size; ++i) is_text[i] = true;
  }
  // The texts cover 39 bytes, and the other 90 must be zero, which also reads as 0.0 in the real
  // fields.
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (!is_text[i]) {
      EXPECT_EQ(b[i], 0u) << "byte " << i;
    }
  }
}

TEST(PrsRecordTest, FilledRecordEncodesByteForByte) {
  PrsRecord prs;
  ClearPrs(prs);
  SetPrsText(prs.cptpag, "C2");            // shorter: blank-padded
  SetPrsText(prs.agrup_cpt_ba, "ABCDEF");  // longer: cut
  SetPrsText(prs.tipcld, "J");
  SetPrsText(prs.ext_agrup, "\xC1gil");  // Windows-1252 stays one byte each
  prs.f_fin = 75213;                     // 0x000125CD
  prs.diaslrprm = -2;                    // two's complement
  prs.var_topsub = 200;
  prs.factor_bsv = 1.25;  // 0x3FF4000000000000
  prs.diasause = -0.5;    // 0xBFE0000000000000
  prs.debug = 1;
  // Four different bytes, so that any wrong order shows: they must be stored as 04 03 02 01.
  prs.fechaibsv = 0x01020304;

  const Bytes b = BytesOf(prs);
  EXPECT_EQ(TextAt(b, 0, 4), "C2  ");
  EXPECT_EQ(TextAt(b, 5, 4), "ABCD");
  EXPECT_EQ(TextAt(b, 21, 1), "J");
  EXPECT_EQ(TextAt(b, 82, 4), "\xC1gil");
  EXPECT_EQ(BytesAt(b, 9, 4), (std::vector<unsigned>{0xCD, 0x25, 0x01, 0x00}));
  EXPECT_EQ(BytesAt(b, 13, 4), (std::vector<unsigned>{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(b[31], 200u);
  // 1.25 has the exponent bits 0x3FF and a fraction starting with 4. Stored lowest byte first, F4
  // 3F comes last.
  EXPECT_EQ(BytesAt(b, 48, 8),
            (std::vector<unsigned>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF4, 0x3F}));
  EXPECT_EQ(BytesAt(b, 104, 8),
            (std::vector<unsigned>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xBF}));
  EXPECT_EQ(b[112], 1u);
  EXPECT_EQ(BytesAt(b, 121, 4), (std::vector<unsigned>{0x04, 0x03, 0x02, 0x01}));
  // Untouched fields keep their cleared bytes.
  EXPECT_EQ(TextAt(b, 125, 4), "    ");
  // vlrsub was never assigned, so writing its neighbour var_topsub at byte 31 must not have
  // spilled into it.
  EXPECT_EQ(BytesAt(b, 32, 8), std::vector<unsigned>(8, 0));
}

}  // namespace
}  // namespace ppto

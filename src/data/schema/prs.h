// PRS: the benefit parameter record handed to O_PROMSAL.
//
// Its layout is shared with the payroll function library byte for byte: 33
// fields packed with no gaps, 129 bytes, 32-bit little-endian whole numbers,
// IEEE 64-bit reals, blank-padded Windows-1252 texts, unsigned bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ppto {

static_assert(std::endian::native == std::endian::little,
              "the PRS record is little-endian; a big-endian build needs byte swaps");

#pragma pack(push, 1)
struct PrsRecord {
  char cptpag[4];         //   0 concept being budgeted
  char tipo_sal[1];       //   4
  char agrup_cpt_ba[4];   //   5
  int32_t f_fin;          //   9 cut date (day number)
  int32_t diaslrprm;      //  13
  char agrup_cpt_bh[4];   //  17
  char tipcld[1];         //  21 "J" calendar days, "C" commercial
  int32_t diaschgsal;     //  22
  int32_t diasmenos;      //  26
  char tipdmenos[1];      //  30
  uint8_t var_topsub;     //  31
  double vlrsub;          //  32
  char agrup_cpt_bsv[4];  //  40
  int32_t diasbsv;        //  44
  double factor_bsv;      //  48
  char tipproy[1];        //  56
  int32_t diaspry;        //  57
  char agrup_cpt_pry[4];  //  61
  double por_exceso;      //  65
  double vlr_exceso;      //  73
  char clasesal[1];       //  81
  char ext_agrup[4];      //  82
  char ext_aplic[1];      //  86
  int32_t extf_fin;       //  87
  int32_t ext_dias;       //  91
  char ext_fte[1];        //  95
  double ext_div;         //  96
  double diasause;        // 104
  uint8_t debug;          // 112
  char tipo_prom[4];      // 113
  int32_t fechabsv;       // 117
  int32_t fechaibsv;      // 121
  char tipporexc[4];     // 125 never filled: always blank
};
#pragma pack(pop)

static_assert(sizeof(PrsRecord) == 129, "PRS must be exactly 129 bytes");
static_assert(offsetof(PrsRecord, tipporexc) == 125);

// Clears the record: blank texts, zero numbers.
void ClearPrs(PrsRecord& prs);

// Sets a text field: cut or blank-padded to its width.
template <std::size_t N>
void SetPrsText(char (&field)[N], std::string_view value) {
  const std::size_t n = value.size() < N ? value.size() : N;
  std::memcpy(field, value.data(), n);
  std::memset(field + n, ' ', N - n);
}

template <std::size_t N>
std::string_view PrsText(const char (&field)[N]) {
  return std::string_view(field, N);
}

}  // namespace ppto

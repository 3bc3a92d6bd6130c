// The few ICU IDNA functions the host parser uses, declared here for Windows, whose icu.dll (part
// of the system since Windows 10 1903) exports them without version suffixes. The DLL is loaded
// from the system folder on first use; without it, opening the IDNA processor fails with
// U_MISSING_RESOURCE_ERROR, so only hosts that need IDNA processing fail to parse.
// The values are those of ICU's public C interface; tests/url checks them against ICU's headers.
#pragma once

#include <cstdint>

namespace cinderhold::url::icu {

using UBool = std::int8_t;
using UErrorCode = int;
constexpr UErrorCode U_ZERO_ERROR = 0;
constexpr UErrorCode U_MISSING_RESOURCE_ERROR = 2;
constexpr UErrorCode U_BUFFER_OVERFLOW_ERROR = 15;
constexpr bool U_FAILURE(UErrorCode code) {
  return code > U_ZERO_ERROR;
}

struct UIDNA;

struct UIDNAInfo {
  std::int16_t size;
  UBool isTransitionalDifferent;
  UBool reservedB3;
  std::uint32_t errors;
  std::int32_t reservedI2;
  std::int32_t reservedI3;
};
#define UIDNA_INFO_INITIALIZER \
  { static_cast<std::int16_t>(sizeof(::cinderhold::url::icu::UIDNAInfo)), 0, 0, 0, 0, 0 }

// Options of uidna_openUTS46.
constexpr std::uint32_t UIDNA_CHECK_BIDI = 4;
constexpr std::uint32_t UIDNA_CHECK_CONTEXTJ = 8;
constexpr std::uint32_t UIDNA_NONTRANSITIONAL_TO_ASCII = 0x10;
constexpr std::uint32_t UIDNA_NONTRANSITIONAL_TO_UNICODE = 0x20;

// Bits of UIDNAInfo::errors.
constexpr std::uint32_t UIDNA_ERROR_EMPTY_LABEL = 1;
constexpr std::uint32_t UIDNA_ERROR_LABEL_TOO_LONG = 2;
constexpr std::uint32_t UIDNA_ERROR_DOMAIN_NAME_TOO_LONG = 4;
constexpr std::uint32_t UIDNA_ERROR_LEADING_HYPHEN = 8;
constexpr std::uint32_t UIDNA_ERROR_TRAILING_HYPHEN = 0x10;
constexpr std::uint32_t UIDNA_ERROR_HYPHEN_3_4 = 0x20;
constexpr std::uint32_t UIDNA_ERROR_BIDI = 0x800;

UIDNA* uidna_openUTS46(std::uint32_t options, UErrorCode* status);
void uidna_close(UIDNA* idna);
std::int32_t uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, std::int32_t length,
                                    char* dest, std::int32_t capacity, UIDNAInfo* info,
                                    UErrorCode* status);

}  // namespace cinderhold::url::icu

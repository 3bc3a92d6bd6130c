// The Windows build declares ICU's IDNA interface itself (src/url/icu_windows.h); its values and
// layout must be ICU's own, which this Linux test compares with ICU's headers.
#include <gtest/gtest.h>
#include <unicode/uidna.h>

#include <cstddef>

#undef UIDNA_INFO_INITIALIZER
#include "url/icu_windows.h"

namespace {

namespace ours = cinderhold::url::icu;

static_assert(ours::U_ZERO_ERROR == U_ZERO_ERROR);
static_assert(ours::U_MISSING_RESOURCE_ERROR == U_MISSING_RESOURCE_ERROR);
static_assert(ours::U_BUFFER_OVERFLOW_ERROR == U_BUFFER_OVERFLOW_ERROR);
static_assert(ours::UIDNA_CHECK_BIDI == UIDNA_CHECK_BIDI);
static_assert(ours::UIDNA_CHECK_CONTEXTJ == UIDNA_CHECK_CONTEXTJ);
static_assert(ours::UIDNA_NONTRANSITIONAL_TO_ASCII == UIDNA_NONTRANSITIONAL_TO_ASCII);
static_assert(ours::UIDNA_NONTRANSITIONAL_TO_UNICODE == UIDNA_NONTRANSITIONAL_TO_UNICODE);
static_assert(ours::UIDNA_ERROR_EMPTY_LABEL == UIDNA_ERROR_EMPTY_LABEL);
static_assert(ours::UIDNA_ERROR_LABEL_TOO_LONG == UIDNA_ERROR_LABEL_TOO_LONG);
static_assert(ours::UIDNA_ERROR_DOMAIN_NAME_TOO_LONG == UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
static_assert(ours::UIDNA_ERROR_LEADING_HYPHEN == UIDNA_ERROR_LEADING_HYPHEN);
static_assert(ours::UIDNA_ERROR_TRAILING_HYPHEN == UIDNA_ERROR_TRAILING_HYPHEN);
static_assert(ours::UIDNA_ERROR_HYPHEN_3_4 == UIDNA_ERROR_HYPHEN_3_4);
static_assert(ours::UIDNA_ERROR_BIDI == UIDNA_ERROR_BIDI);
static_assert(sizeof(ours::UIDNAInfo) == sizeof(UIDNAInfo));
static_assert(offsetof(ours::UIDNAInfo, isTransitionalDifferent) ==
              offsetof(UIDNAInfo, isTransitionalDifferent));
static_assert(offsetof(ours::UIDNAInfo, errors) == offsetof(UIDNAInfo, errors));
static_assert(offsetof(ours::UIDNAInfo, reservedI3) == offsetof(UIDNAInfo, reservedI3));

// The checks above are made while compiling; this keeps the file a test of its own.
TEST(IcuDeclarations, MatchIcusOwn) {
  SUCCEED();
}

}  // namespace

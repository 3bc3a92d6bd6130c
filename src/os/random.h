// The system's random generator, for secrets such as the bridge's invoke key.
#pragma once

#include <span>

#include "base/status.h"

namespace cinderhold::os {

// Fills `bytes` from the system's cryptographic random generator.
base::Status random_bytes(std::span<unsigned char> bytes);

}  // namespace cinderhold::os

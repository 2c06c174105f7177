#pragma once
// SHA-256 digests, the one hash the client uses for bindings, identities and
// request digests.

#include <string>
#include <string_view>

#include "app/domain/bytes.h"

namespace kovra {

// The 32-byte SHA-256 digest of `data`.
Bytes sha256(std::string_view data);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace kovra

#pragma once
// Byte-level shapes of the stand-in's answers that no JSON writer makes on
// purpose: gateway pages, repeated member names, oversized wire objects and
// compressed bodies.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/domain/json.h"

namespace kovra::devsupport::standin {

// The HTML error page of a gateway in front of the service.
std::string gateway_page_html(int status);

// The compact text of `object` with its first member written twice (an
// empty object gets a repeated member of its own).
std::string with_repeated_first_member(const Json& object);

// The text of a sealed plaintext whose "body" (or "error") object repeats its
// first member.
std::string with_repeated_payload_member(const Json& plaintext);

// A wire object of at least `bytes` bytes: "nonce" and "tag" as given, "ciphertext"
// filled up with Base64 text.
std::string oversized_wire(const Json& wire, std::size_t bytes);

// `data` compressed as the Content-Encoding `encoding` ("gzip", "deflate"
// (zlib format) or "zstd") names; throws std::invalid_argument for another.
std::string compress(std::string_view encoding, std::string_view data);

}  // namespace kovra::devsupport::standin

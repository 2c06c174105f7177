#pragma once
// Checks of a media answer's headers before its body is trusted: whether its
// media type fits the expected kind, how many body bytes it declares, which
// byte range a partial answer (206) carries, and which complete length an
// answer to an unsatisfiable range (416) reports. Every refusal is a
// TransferFailure of kind INTEGRITY; none reads the body or closes the
// answer.
//
// Numbers have no digit limit in the headers; a number too long for 64 bits
// reads as the largest value, which every size limit refuses.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/platform/http_headers.h"

namespace kovra::transfers {

// A field's value as the checks read it: every field of the name, in the
// order received, joined by ", "; empty when absent. Repeats of one same
// Content-Length count once, as a single declaration.
std::string header_value(const HttpHeaders& headers, std::string_view name);
// The same, or `fallback` when the field is absent (present but empty stays empty).
std::string header_value_or(const HttpHeaders& headers, std::string_view name, std::string_view fallback);

// Empty types and the two generic binary types pass for every kind;
// otherwise the type must begin with "image/" for kind "image" and with
// "video/" for any other kind. Parameters, case and outer blanks are ignored.
bool content_type_allowed(std::string_view content_type, std::string_view kind);

// The declared body length; 0 when none is declared.
std::int64_t content_length(const HttpHeaders& headers);

struct RangeBounds {
  std::int64_t end = 0;    // one past the last byte served: the size the partial reaches
  std::int64_t total = 0;  // the complete length of the resource
};

// The satisfied range "bytes first-last/total" (unit in any case, one
// blank), which must start at `expected_start`, end at or after its start,
// end before its total and, when a length is declared, span exactly it.
RangeBounds content_range_bounds(const HttpHeaders& headers, std::int64_t expected_start, std::int64_t declared_length);

// The complete length of an unsatisfied range "bytes */total"; refuses with
// the partial kept, so that it stays for the next attempt.
std::int64_t unsatisfied_content_range_total(const HttpHeaders& headers);

}  // namespace kovra::transfers

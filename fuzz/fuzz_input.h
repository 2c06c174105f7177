#pragma once
// Helpers shared by the fuzz targets: splitting one input into the values a
// target needs, and stopping the run when a property that must hold fails
// (an abort, which libFuzzer and the replay test both report).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/platform/http_headers.h"

namespace kovra::fuzzing {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }
  // The next byte, or 0 when the input is used up.
  std::uint8_t take_byte() {
    if (rest_.empty()) return 0;
    const auto byte = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }
  // Text up to (not including) the next `separator`, or everything left.
  std::string_view take_field(char separator = '\0') {
    const std::size_t end = rest_.find(separator);
    const std::string_view field = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return field;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Stops the run: `what` names the property that failed.
[[noreturn]] inline void violated(const char* what) {
  std::fprintf(stderr, "fuzz property violated: %s\n", what);
  std::abort();
}

inline void require(bool holds, const char* what) {
  if (!holds) violated(what);
}

// Header fields from "Name: value" lines, as the HTTP client hands them out:
// values without outer blanks, fields it would drop left out.
inline HttpHeaders header_lines(std::string_view text) {
  HttpHeaders headers;
  FuzzInput lines(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  while (!lines.empty()) {
    const std::string_view line = lines.take_field('\n');
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const std::string_view name = line.substr(0, colon);
    if (HttpHeaders::is_valid_field(name, value)) headers.add(std::string(name), std::string(value));
  }
  return headers;
}

}  // namespace kovra::fuzzing

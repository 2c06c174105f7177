// The product engine's file names on arbitrary platform text, and the media
// type of arbitrary first bytes.
//
// Input: one byte that picks the byte budget of the name, then the text.
// The same text, split at its first NUL into a declared type and a body,
// goes to _extension. A name is never empty, fits its budget and 90
// characters, holds no forbidden character, neither begins nor ends with a
// space or a full stop, and a second pass leaves it unchanged; _extension
// gives one of its extensions or refuses with one of its two messages.

#include <algorithm>
#include <array>

#include "app/domain/text.h"
#include "app/product/product_errors.h"
#include "app/product/product_file_names.h"
#include "app/product/product_text.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kovra;
using namespace kovra::product;
using fuzzing::require;

// The smallest budget asked of _safe: a folder name with every suffix the
// download adds still leaves far more than this.
constexpr std::size_t MIN_BUDGET = 16;

std::size_t characters_of(std::string_view name) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < name.size(); at += code_point_at(name, at).length) ++count;
  return count;
}

void check_name(std::string_view value, std::size_t budget) {
  const std::string name = _safe(value, budget);
  require(!name.empty(), "a name is never empty");
  require(name.size() <= budget, "a name fits its byte budget");
  require(characters_of(name) <= MAX_NAME_CHARS, "a name has at most 90 characters");
  require(std::none_of(name.begin(), name.end(),
                       [](char c) {
                         return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) !=
                                                                            std::string_view::npos;
                       }),
          "a name holds no forbidden character");
  require(name.front() != ' ' && name.front() != '.', "a name does not begin with a space or a full stop");
  require(name.back() != ' ' && name.back() != '.', "a name does not end with a space or a full stop");
  require(_safe(name, budget) == name, "a second pass leaves a name unchanged");
  if (text::is_valid_utf8(value)) require(text::is_valid_utf8(name), "a name of UTF-8 text is UTF-8");
}

void check_extension(std::string_view content_type, std::string_view body) {
  static constexpr std::array<std::string_view, 8> EXTENSIONS{".png", ".jpg", ".gif",  ".webp",
                                                              ".avif", ".heic", ".mp4", ".webm"};
  const std::string_view head = body.substr(0, 64);
  try {
    const std::string extension =
        _extension(content_type, {reinterpret_cast<const std::uint8_t*>(head.data()), head.size()});
    require(std::find(EXTENSIONS.begin(), EXTENSIONS.end(), extension) != EXTENSIONS.end(), "a known extension");
  } catch (const ProductError& error) {
    const std::string_view message = error.what();
    require(message == PAGE_OR_ERROR_MESSAGE || message == UNSUPPORTED_FORMAT_MESSAGE, "a refusal has a known message");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::size_t budget = MIN_BUDGET + input.take_byte() % (MAX_FILE_NAME_BYTES - MIN_BUDGET + 1);
  const std::string_view text = input.rest();
  check_name(text, budget);
  check_name(text, MAX_FILE_NAME_BYTES);

  fuzzing::FuzzInput parts(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const std::string_view content_type = parts.take_field('\0');
  check_extension(content_type, parts.rest());
  return 0;
}

/*
 * Turns a title into file-name text: both functions first decode the UTF-8 into code points, so
 * the length cut and the digit scan never split a multi-byte character.
 */
#include "app/services/tasks/title_stems.h"

#include <unicode/uchar.h>

#include <optional>

#include "app/domain/text.h"

namespace kovra {

std::string normalized_analysis_title(std::string_view title) {
  const std::optional<std::u32string> code_points = text::decode_utf8(title);
  if (!code_points) return {};
  std::u32string joined;
  bool pending_blank = false;
  for (char32_t c : *code_points) {
    if (text::is_white_space(c)) {
      // A blank is owed only once something has been kept, so leading white space adds nothing,
      // and trailing white space sets the flag with nothing after it to emit it.
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined.push_back(U' ');
    pending_blank = false;
    joined.push_back(c);
  }
  if (joined.size() > MAX_TITLE_STEM_CHARACTERS) joined.resize(MAX_TITLE_STEM_CHARACTERS);
  return text::encode_utf8(joined).value_or(std::string());
}

std::string filename_stem_from_title(std::string_view title) {
  const std::optional<std::u32string> code_points = text::decode_utf8(title);
  if (!code_points) return "download";
  std::size_t end = code_points->size();
  while (end > 0 && text::is_white_space((*code_points)[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && u_charType(static_cast<UChar32>((*code_points)[begin - 1])) == U_DECIMAL_DIGIT_NUMBER) --begin;
  if (begin == end) return "download";
  std::string digits;
  for (std::size_t i = begin; i < end; ++i) {
    // A code point that passed the U_DECIMAL_DIGIT_NUMBER test has a digit value from 0 to 9, so
    // '0' + value is always an ASCII digit, whatever the digit's script.
    const int value = u_charDigitValue(static_cast<UChar32>((*code_points)[i]));
    // Drops leading zeros: "0042" gives "42"; an all-zero run leaves digits empty, which the
    // return turns into "0".
    if (digits.empty() && value == 0) continue;
    digits.push_back(static_cast<char>('0' + value));
  }
  return digits.empty() ? "0" : digits;
}

}  // namespace kovra

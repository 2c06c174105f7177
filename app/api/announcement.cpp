/*
 * Reads the service announcement in two stages. strict_announcement_json checks that the raw bytes
 * are UTF-8, parses them strictly and demands exactly the members "id", "content" and
 * "updated_at". announcement_text then checks each member's type and bounds before
 * fold_white_space turns the content into the notice text. Any defect, a JSON syntax error
 * included, surfaces as a ProtocolError with no detail.
 */
#include "app/api/announcement.h"

#include "app/domain/errors.h"
#include "app/domain/text.h"

namespace kovra {
namespace {

constexpr std::size_t MAX_UPDATED_AT_CHARS = 64;

// Non-strings are refused outright. The length is counted in code points, so a 1000-character
// notice of multi-byte letters passes even though it is longer than 1000 bytes.
bool is_bounded_text(const Json& value, std::size_t maximum) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text::code_point_count(text) <= maximum && !text::contains_nul(text);
}

bool is_non_negative_integer(const Json& value) {
  // Beyond 64 signed bits the reader keeps an unsigned integer; both count.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace

Json strict_announcement_json(std::string_view raw) {
  if (!text::is_valid_utf8(raw)) throw ProtocolError();
  Json document;
  try {
    document = json::parse_strict(raw);
  } catch (const JsonSyntaxError&) {
    throw ProtocolError();
  }
  if (!json::has_exact_members(document, {"id", "content", "updated_at"})) throw ProtocolError();
  return document;
}

std::string announcement_text(const Json& document) {
  const Json& content = document.at("content");
  const Json& updated_at = document.at("updated_at");
  if (!is_bounded_text(content, MAX_ANNOUNCEMENT_CHARS)) throw ProtocolError();
  if (!is_non_negative_integer(document.at("id"))) throw ProtocolError();
  // "updated_at" is only bounded and checked for NUL; it is never parsed as a date.
  if (!updated_at.is_null() && !is_bounded_text(updated_at, MAX_UPDATED_AT_CHARS)) throw ProtocolError();
  return fold_white_space(content.get_ref<const std::string&>());
}

std::string fold_white_space(std::string_view text) {
  const std::optional<std::u32string> decoded = text::decode_utf8(text);
  if (!decoded) throw ProtocolError();
  std::u32string folded;
  bool pending_space = false;
  for (char32_t code_point : *decoded) {
    if (text::is_white_space(code_point)) {
      // A space is owed only once something has been kept, so leading white space is dropped, and
      // a trailing run is never flushed because nothing follows it. Example: "  a \t\n b  "
      // becomes "a b".
      pending_space = !folded.empty();
      continue;
    }
    if (pending_space) folded.push_back(U' ');
    pending_space = false;
    folded.push_back(code_point);
  }
  return *text::encode_utf8(folded);
}

}  // namespace kovra

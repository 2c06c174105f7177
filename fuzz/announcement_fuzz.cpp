// The service announcement readers on arbitrary documents: the strict
// document reader and the notice text, which stays within its limits.

#include "app/api/announcement.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "fuzz/fuzz_input.h"

using namespace kovra;
using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  try {
    const Json document = strict_announcement_json(raw);
    const std::string notice = announcement_text(document);
    require(text::is_valid_utf8(notice), "the notice is UTF-8");
    require(text::code_point_count(notice) <= MAX_ANNOUNCEMENT_CHARS, "the notice stays within its length");
    require(fold_white_space(notice) == notice, "the notice is folded");
  } catch (const ClientError&) {
  }
  return 0;
}

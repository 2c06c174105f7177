// The rename journal reader on arbitrary "rename-journal.json" contents. It
// refuses only with InvalidValue. A journal it accepts keeps the format's
// limits, writes back (in the size the writer reserves for it) to bytes that
// read as the same journal, and writing that again gives the same bytes, as
// does a draft made of it, which keeps its rows encoded between saves.

#include <set>
#include <utility>

#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/rename/path_identity.h"
#include "app/rename/rename_journal.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kovra;
using namespace kovra::rename;
using fuzzing::require;

void check_group(const std::vector<JournalRow>& rows) {
  require(rows.size() <= JOURNAL_MAX_ENTRIES, "rows per group");
  std::set<std::pair<std::string, std::string>> pairs;
  for (const JournalRow& row : rows) {
    for (const std::string* path : {&row.source, &row.target}) {
      require(!path->empty() && path->front() == '/' && !text::contains_nul(*path), "paths are absolute");
      require(text::is_valid_utf8(*path), "paths are UTF-8");
    }
    require(text::is_valid_utf8(row.message) && text::code_point_count(row.message) <= 300, "message");
    require(row.stamp.inode != 0 && row.stamp.size >= 0 && row.stamp.mtime_ns >= 0, "file stamp");
    require(pairs.emplace(fold_case(row.source), fold_case(row.target)).second, "no repeated move in a group");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stored(reinterpret_cast<const char*>(data), size);
  JournalDocument document;
  try {
    document = decode_journal(stored);
  } catch (const InvalidValue&) {
    return 0;
  }
  check_group(document.entries);
  if (document.previous) check_group(*document.previous);

  std::string written;
  try {
    written = encode_journal(document);
  } catch (const InvalidValue&) {
    fuzzing::violated("an accepted journal can be written");
  }
  require(written.size() == encoded_document_size(document), "the writer's size is exact");
  JournalDocument read_back;
  try {
    read_back = decode_journal(written);
  } catch (const InvalidValue&) {
    fuzzing::violated("a written journal can be read");
  }
  require(read_back == document, "a written journal reads back the same");
  require(encode_journal(read_back) == written, "writing is stable");
  try {
    require(JournalDraft(document).encode() == written, "a draft writes the same bytes");
  } catch (const InvalidValue&) {
    fuzzing::violated("a draft of an accepted journal can be written");
  }
  return 0;
}

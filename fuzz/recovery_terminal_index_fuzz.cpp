// The terminal index reader on arbitrary ".terminal-index" contents. It
// refuses only with RecoveryStorageError. An index it accepts holds at most
// MAX_TERMINAL_IDS canonical task ids, writes back to bytes that read as the
// same ids, and, when its lines end with LF alone, is exactly the bytes the
// writer makes of those ids.

#include <algorithm>

#include "app/domain/errors.h"
#include "app/domain/recovery.h"
#include "app/storage/recovery_format.h"
#include "app/storage/recovery_terminal_index.h"
#include "fuzz/fuzz_input.h"

using namespace kovra;
using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  recovery::TerminalIds ids;
  try {
    ids = recovery::parse_terminal_index(input);
  } catch (const RecoveryStorageError&) {
    return 0;
  }
  require(ids.size() <= recovery::MAX_TERMINAL_IDS, "id count");
  for (const std::string& id : ids) {
    require(canonical_recovery_task_id(id) == id, "every id is canonical");
  }

  const Bytes written = recovery::encode_terminal_index(ids);
  recovery::TerminalIds read_back;
  try {
    read_back = recovery::parse_terminal_index(written);
  } catch (const RecoveryStorageError&) {
    fuzzing::violated("a written index can be read");
  }
  require(read_back == ids, "a written index reads back the same");
  if (std::find(input.begin(), input.end(), std::uint8_t{'\r'}) == input.end()) {
    require(std::equal(written.begin(), written.end(), input.begin(), input.end()),
            "an index of LF lines is the writer's form");
  }
  return 0;
}

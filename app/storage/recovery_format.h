#pragma once
// Names, magic texts and limits of the recovery folder. Every build that
// reads one recovery folder must agree on them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kovra {

// The recovery records' protector label (29 ASCII bytes): bound into every
// seal, so a record opens only under this label.
inline constexpr std::string_view RECOVERY_ENTROPY = "KOVRA-TASK-RECOVERY-RECORD-V1";
static_assert(RECOVERY_ENTROPY.size() == 29);

namespace recovery {

// First bytes of a record file; the sealed payload follows.
inline constexpr std::string_view FILE_MAGIC{"KOVRA-RECOVERY-V1\0", 18};
// The whole content of a legacy terminal marker.
inline constexpr std::string_view TERMINAL_MAGIC{"KOVRA-RECOVERY-TERMINAL-V1\0", 27};
// First line of the terminal index.
inline constexpr std::string_view TERMINAL_INDEX_MAGIC{"KOVRA-RECOVERY-TERMINAL-INDEX-V1\0\n", 34};

inline constexpr std::string_view TERMINAL_INDEX_NAME = ".terminal-index";
inline constexpr std::string_view LOCK_FILE_NAME = ".recovery.lock";
inline constexpr std::string_view RECORD_SUFFIX = ".bin";
inline constexpr std::string_view TERMINAL_SUFFIX = ".terminal";
inline constexpr std::string_view BLOCKED_SUFFIX = ".blocked";
inline constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

// The payload version written; the reader accepts 1 to 4.
inline constexpr int VERSION = 4;

inline constexpr std::size_t MAX_RECORDS = 100;
inline constexpr std::size_t MAX_CIPHERTEXT_BYTES = 262'144;
inline constexpr std::size_t MAX_RECORD_FILE_BYTES = FILE_MAGIC.size() + MAX_CIPHERTEXT_BYTES;
inline constexpr std::uint64_t MAX_DIRECTORY_BYTES = 33'554'432;
inline constexpr std::size_t MAX_DIRECTORY_ENTRIES = 1'024;
inline constexpr std::size_t MAX_DIRECTORY_SCAN_ENTRIES = 100'000;
inline constexpr std::size_t MAX_TERMINAL_IDS = 100'000;
// The magic line and 100,000 lines of a 36-character id and LF.
inline constexpr std::size_t MAX_TERMINAL_INDEX_BYTES = TERMINAL_INDEX_MAGIC.size() + MAX_TERMINAL_IDS * 37;
static_assert(MAX_TERMINAL_INDEX_BYTES == 3'700'034);

inline constexpr double LOCK_TIMEOUT_SECONDS = 5.0;
inline constexpr double LOCK_RETRY_SECONDS = 0.05;

// A temporary of this store that a crash left behind is removed once it is
// this old: no write of the store takes that long, so nobody still owns it.
inline constexpr std::int64_t STALE_TEMPORARY_SECONDS = 300;

}  // namespace recovery
}  // namespace kovra

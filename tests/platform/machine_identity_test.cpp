/*
 * Checks how a machine identifier becomes a digest, and how the platform providers and readers
 * obtain that identifier. The digest is the lower-case hex SHA-256 of a fixed prefix followed by
 * the trimmed, lower-cased identifier. A provider wraps a reader function and passes any reader
 * failure out as MachineIdentityError.
 */
#include "app/platform/machine_identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/platform/crypto.h"
#include "tests/support/fake_tool.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_limit.h"

namespace kovra::platform {
namespace {

std::string expected_digest(const std::string& normalised) {
  // The prefix is given with its length, 29, so the NUL byte at its end stays in the hashed input;
  // built from the bare literal, it would stop before that byte.
  const Bytes digest = crypto::sha256(std::string("tobvyrmszaquelfni-pewdukt-x8\0", 29) + normalised);
  return text::lower_hex(digest.data(), digest.size());
}

TEST(MachineIdentityTest, TheDigestHashesTheTrimmedLowerCasedIdentifier) {
  const std::string id = "3f2a1b4c-0000-4000-8000-ABCDEFABCDEF";
  // Surrounding spaces and the newline are dropped and the hex letters lower-cased before hashing,
  // so both spellings give one digest.
  EXPECT_EQ(machine_digest_of("  " + id + "\n").reveal(), expected_digest("3f2a1b4c-0000-4000-8000-abcdefabcdef"));
  // Lower-casing also reaches letters beyond ASCII.
  EXPECT_EQ(machine_digest_of("ÄBC").reveal(), expected_digest("äbc"));

  const std::string longest(1024, 'a');
  EXPECT_NO_THROW(machine_digest_of(longest));
  // Trimming comes before the length check: 1024 letters padded with six spaces still pass, while
  // 1025 letters fail.
  EXPECT_NO_THROW(machine_digest_of("   " + longest + "   "));
  EXPECT_THROW(machine_digest_of(longest + "a"), MachineIdentityError);
  // Refused inputs: empty, whitespace only, a NUL inside or at the start, and bytes that are not
  // valid UTF-8.
  for (const std::string& refused : {std::string(), std::string(" \t\n"), std::string("ab\0cd", 5),
                                     std::string("\0abc", 4), std::string("\xff\xfe")}) {
    EXPECT_THROW(machine_digest_of(refused), MachineIdentityError);
  }
}

TEST(MachineIdentityTest, ProvidersReportEveryFailureAsTheIdentityError) {
  const MachineIdentityError original;
  LinuxMachineIdentityProvider passes([&]() -> std::string { throw original; });
  try {
    passes.product_digest();
    FAIL();
  } catch (const MachineIdentityError&) {
  }
  // Any other exception from the reader is replaced by a MachineIdentityError.
  MacMachineIdentityProvider replaced([]() -> std::string { throw std::runtime_error("secret detail"); });
  EXPECT_THROW(replaced.product_digest(), MachineIdentityError);

  int reads = 0;
  WindowsMachineIdentityProvider counting([&] {
    ++reads;
    return std::string("guid");
  });
  // The provider keeps no cached value: two calls read twice and give equal digests.
  EXPECT_EQ(counting.product_digest(), counting.product_digest());
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(counting.repr(), "WindowsMachineIdentityProvider(<protected>)");
  EXPECT_EQ(passes.repr(), "LinuxMachineIdentityProvider(<protected>)");
}

TEST(MachineIdentityTest, TheLinuxReaderReadsARegularFileOnly) {
  testing::TemporaryFolder folder;
  const auto file = folder.path() / "machine-id";
  std::ofstream(file) << "0123456789abcdef0123456789abcdef\n";
  // The reader returns the file's bytes unchanged, newline included; trimming is left to the
  // digest.
  EXPECT_EQ(detail::read_linux_machine_id(file), "0123456789abcdef0123456789abcdef\n");
  std::filesystem::create_symlink(file, folder.path() / "link");
  // A symbolic link is refused even when it leads to a good file.
  EXPECT_THROW(detail::read_linux_machine_id(folder.path() / "link"), MachineIdentityError);
  EXPECT_THROW(detail::read_linux_machine_id(folder.path() / "missing"), MachineIdentityError);
  std::ofstream(folder.path() / "huge") << std::string(detail::MACHINE_ID_MAX_BYTES + 1, 'a');
  EXPECT_THROW(detail::read_linux_machine_id(folder.path() / "huge"), MachineIdentityError);
}

TEST(MachineIdentityTest, TheMacReaderTakesTheFirstPlatformUuidOfAGoodRun) {
  // The first entry has an empty value and is skipped; of the non-empty entries, the first one,
  // A-1, wins.
  EXPECT_EQ(detail::platform_uuid_from_ioreg("  \"IOPlatformUUID\" = \"\"\n  \"IOPlatformUUID\" = \"A-1\"\n"
                                             "  \"IOPlatformUUID\" = \"B-2\""),
            "A-1");
  EXPECT_THROW(detail::platform_uuid_from_ioreg("\"IOPlatformSerial\" = \"x\""), MachineIdentityError);

  testing::TemporaryFolder folder;
  // The fake exits 3 unless it is called with exactly these arguments, so a match proves the
  // reader's command line.
  const auto good = testing::write_shell_script(folder.path(), "ioreg",
                                                "[ \"$1 $2 $3\" = \"-rd1 -c IOPlatformExpertDevice\" ] || exit 3\n"
                                                "echo '  \"IOPlatformUUID\" = \"UUID-1\"'\n");
  EXPECT_EQ(detail::read_macos_platform_uuid(good, testing::WAIT_LIMIT), "UUID-1");
  const auto failing =
      testing::write_shell_script(folder.path(), "failing", "echo '\"IOPlatformUUID\" = \"UUID-1\"'\nexit 1\n");
  // A non-zero exit refuses the run even though its output holds a UUID.
  EXPECT_THROW(detail::read_macos_platform_uuid(failing, testing::WAIT_LIMIT), MachineIdentityError);
  // Left alone, this one would answer well after any wait of a test: only the
  // limit fails it.
  const auto slow =
      testing::write_shell_script(folder.path(), "slow", "sleep 90\necho '  \"IOPlatformUUID\" = \"UUID-1\"'\n");
  EXPECT_THROW(detail::read_macos_platform_uuid(slow, std::chrono::milliseconds(50)), MachineIdentityError);
#ifndef _WIN32
  EXPECT_THROW(detail::read_machine_guid(), MachineIdentityError);
#endif
}

}  // namespace
}  // namespace kovra::platform

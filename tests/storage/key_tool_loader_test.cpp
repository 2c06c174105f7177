// The two key-store tool dialects against small fake tools. Each fake keeps
// its "key store" as one file, logs every argument it gets and what reached
// its standard input, and sources a per-test "behaviour" snippet first, so a
// test can make one command fail, hang or print garbage.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/storage/macos_keychain.h"
#include "app/storage/secret_service_keyring.h"
#include "tests/support/fake_key_loader.h"
#include "tests/support/fake_tool.h"
#include "tests/support/wait_limit.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The service name that both dialects must pass to the tool, checked in the lookup and store
// arguments.
const std::string SERVICE(KEY_STORE_SERVICE);

// Shared prologue: log the arguments, then let the test's snippet act first.
std::string prologue(const fs::path& dir) {
  // `set -f` turns off globbing, so the unquoted `set -- $line` in the security fake only splits
  // on spaces. Each run logs "--run--" and then one argument per line, which `runs()` splits on.
  // Because the behaviour is sourced after logging, a run that fails or hangs is still counted.
  return "set -f\n"
         "dir='" + dir.string() + "'\n"
         "{ echo '--run--'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> \"$dir/args.log\"\n"
         "[ -f \"$dir/behaviour\" ] && . \"$dir/behaviour\"\n";
}

// The security tool: find-generic-password prints the password and a line
// break, or exits 44; "-i" reads one add-generic-password line.
std::string fake_security(const fs::path& dir) {
  // A missing item makes the lookup exit 44, and `lookup_failures` holds the other outcomes that
  // must not be taken for a missing item. The add reads a single line through "-i", logs it to
  // stdin.log and stores the value after -w as the item, with no line break.
  return prologue(dir) +
         "case \"$1\" in\n"
         "  find-generic-password)\n"
         "    [ -f \"$dir/item\" ] || exit 44\n"
         "    cat \"$dir/item\"; echo; exit 0 ;;\n"
         "  -i)\n"
         "    IFS= read -r line; printf '%s\\n' \"$line\" >> \"$dir/stdin.log\"\n"
         "    set -- $line\n"
         "    [ \"$1\" = add-generic-password ] || exit 1\n"
         "    while [ $# -gt 1 ]; do [ \"$1\" = -w ] && { printf '%s' \"$2\" > \"$dir/item\"; exit 0; }; shift; done\n"
         "    exit 1 ;;\n"
         "esac\n"
         "exit 2\n";
}

// secret-tool: lookup prints the secret as stored, or exits 1 silently; store
// reads the secret from standard input.
std::string fake_secret_tool(const fs::path& dir) {
  // The store command writes item.new and then renames it, so a lookup never reads a half-written
  // item. It also logs the secret and a line break to stdin.log.
  return prologue(dir) +
         "case \"$1\" in\n"
         "  lookup) [ -f \"$dir/item\" ] || exit 1; cat \"$dir/item\"; exit 0 ;;\n"
         "  store) cat > \"$dir/item.new\"; cat \"$dir/item.new\" >> \"$dir/stdin.log\"; echo >> \"$dir/stdin.log\"\n"
         "         mv \"$dir/item.new\" \"$dir/item\"; exit 0 ;;\n"
         "esac\n"
         "exit 2\n";
}

// One tool's way of talking: how to build its fake, how to build its loader, the exact lookup
// arguments, the word that starts an add, and the lookup failures it can show.
struct Dialect {
  std::string name;
  std::function<std::string(const fs::path&)> script;
  std::function<std::shared_ptr<const KeyLoader>(KeyToolSettings)> make_loader;
  std::function<std::vector<std::string>(const std::string& account)> lookup_arguments;
  std::string add_command;
  // Each snippet must make `protect` throw CredentialStorageError after the lookup alone, with no
  // add run and no item created.
  std::vector<std::string> lookup_failures;  // behaviour snippets
};

// Lets gtest messages name the dialect instead of printing its bytes.
void PrintTo(const Dialect& dialect, std::ostream* out) { *out << dialect.name; }

const Dialect MACOS{
    "security",
    fake_security,
    [](KeyToolSettings s) { return std::make_shared<SecurityToolKeyLoader>(std::move(s)); },
    [](const std::string& account) {
      // The exact argument list a lookup must log; -w asks the tool for the password alone.
      return std::vector<std::string>{"find-generic-password", "-a", account, "-s", SERVICE, "-w"};
    },
    "-i",
    {"[ \"$1\" = find-generic-password ] && exit 1", "[ \"$1\" = find-generic-password ] && exit 45",
     "[ \"$1\" = find-generic-password ] && exit 0"},
};

const Dialect LINUX{
    "secret_tool",
    fake_secret_tool,
    [](KeyToolSettings s) { return std::make_shared<SecretToolKeyLoader>(std::move(s)); },
    [](const std::string& account) {
      // The "--" makes the tool read the attributes after it as values, even an account that
      // starts with dashes (see SecretToolReadsAnOptionLikeAccountAsAValue).
      return std::vector<std::string>{"lookup", "--", "service", SERVICE, "account", account};
    },
    "store",
    {"[ \"$1\" = lookup ] && { echo 'secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY' >&2; exit 1; }",
     "[ \"$1\" = lookup ] && exit 2", "[ \"$1\" = lookup ] && { echo 'partial'; exit 1; }",
     "[ \"$1\" = lookup ] && exit 0"},
};

std::string base64_of(const Bytes& bytes) {
  // EVP_EncodeBlock writes 4 characters for each 3 input bytes, padded, plus a NUL, and returns
  // the length without the NUL. For 32 bytes the buffer is 11*4+1 = 45 and the result is 44, the
  // size checked in the first test.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()))));
  return out;
}

class KeyToolLoaderTest : public ::testing::TestWithParam<Dialect> {
 protected:
  // A fresh script in a fresh directory for each test, so the item and both logs start out empty.
  void SetUp() override { tool_ = testing::write_shell_script(dir(), "tool", GetParam().script(dir())); }

  fs::path dir() const { return fs::path(temp_.path().toStdString()); }
  std::string read(const std::string& name) const {
    std::ifstream in(dir() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(dir() / name, std::ios::binary) << content;
  }
  // Groups the logged arguments into one list per run; a line before any marker would use `back()`
  // on an empty result.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> result;
    std::istringstream log(read("args.log"));
    for (std::string line; std::getline(log, line);) {
      if (line == "--run--") {
        result.emplace_back();
      } else {
        result.back().push_back(line);
      }
    }
    return result;
  }

  std::shared_ptr<const KeyLoader> loader(std::string login_name = "alice",
                                          std::chrono::milliseconds limit = testing::WAIT_LIMIT) const {
    // Each call builds a new loader, so a key can only come from the tool's item and never from an
    // earlier loader.
    return GetParam().make_loader(
        KeyToolSettings{.program = tool_, .time_limit = limit, .login_name = [login_name] { return login_name; }});
  }
  MacKeychainProtector protector(std::string login_name = "alice",
                                 std::chrono::milliseconds limit = testing::WAIT_LIMIT) const {
    return MacKeychainProtector(SESSION_CREDENTIAL_LABEL, loader(std::move(login_name), limit));
  }

  QTemporaryDir temp_;
  fs::path tool_;
};

SecureBytes secret(std::string_view text) { return SecureBytes(to_bytes(text)); }

TEST_P(KeyToolLoaderTest, FirstUseCreatesTheKeyWhichNeverAppearsInAnArgument) {
  // With no item, the first protect looks the key up, adds a new key and looks it up again.
  const Bytes blob = protector().protect(secret("token"));

  const std::string key_text = read("item");
  // 44 characters is the base64 form of a 32-byte key.
  ASSERT_EQ(key_text.size(), 44u);
  const auto all_runs = runs();
  ASSERT_EQ(all_runs.size(), 3u) << "lookup, add, lookup again";
  EXPECT_EQ(all_runs[0], GetParam().lookup_arguments("alice"));
  EXPECT_EQ(all_runs[1].at(0), GetParam().add_command);
  EXPECT_EQ(all_runs[2], GetParam().lookup_arguments("alice"));
  for (const auto& run : all_runs) {
    // The key must never appear on a command line, since command lines can be seen by other
    // processes.
    for (const std::string& argument : run) EXPECT_EQ(argument.find(key_text), std::string::npos) << argument;
  }
  // The key must reach the tool on its standard input instead.
  EXPECT_NE(read("stdin.log").find(key_text), std::string::npos) << "the key reaches the tool on its input";

  // The next call only looks the key up, and a new protector finds the same key.
  EXPECT_EQ(protector().unprotect(blob).view(), "token");
  // A single new run: the lookup finds the key, so no add follows.
  EXPECT_EQ(runs().size(), 4u);
  EXPECT_EQ(read("item"), key_text);
}

TEST_P(KeyToolLoaderTest, StoredKeyIsUsedAndTrailingLineBreakIgnored) {
  const SecureBytes key = testing::test_key(40);
  // The item ends in a line break; the blob opens only if the loader strips it and recovers the
  // same key FakeKeyLoader sealed with.
  write("item", base64_of(key.bytes()) + "\n");
  const Bytes blob = MacKeychainProtector(SESSION_CREDENTIAL_LABEL, std::make_shared<testing::FakeKeyLoader>(key))
                         .protect(secret("sealed elsewhere"));
  EXPECT_EQ(protector().unprotect(blob).view(), "sealed elsewhere");
  // One run: a found key means no add.
  EXPECT_EQ(runs().size(), 1u);
}

TEST_P(KeyToolLoaderTest, FailedLookupIsNotAMissingItem) {
  for (const std::string& behaviour : GetParam().lookup_failures) {
    write("behaviour", behaviour + "\n");
    // Cleared each time, so `runs()` counts only this behaviour's runs.
    fs::remove(dir() / "args.log");
    EXPECT_THROW(protector().protect(secret("x")), CredentialStorageError) << behaviour;
    EXPECT_EQ(runs().size(), 1u) << "no item may be created after: " << behaviour;
    EXPECT_FALSE(fs::exists(dir() / "item"));
  }
}

TEST_P(KeyToolLoaderTest, MalformedKeyFailsEveryCallAndStays) {
  // Rejected items: text that is not base64, keys that decode to 16 or 33 bytes, an embedded
  // space, missing padding, and a character outside the base64 alphabet.
  const std::string items[] = {
      "not base64!",
      base64_of(Bytes(16, 1)),
      base64_of(Bytes(33, 1)),
      base64_of(Bytes(32, 1)).insert(20, " "),
      base64_of(Bytes(32, 1)).substr(0, 43),  // padding missing
      base64_of(Bytes(32, 1)).replace(3, 1, "-"),
  };
  // Sealed under another key, so that opening it reaches the key loading.
  const Bytes blob = MacKeychainProtector(SESSION_CREDENTIAL_LABEL,
                                          std::make_shared<testing::FakeKeyLoader>(testing::test_key(1)))
                         .protect(secret("x"));
  for (const std::string& item : items) {
    write("item", item);
    fs::remove(dir() / "args.log");
    EXPECT_THROW(protector().protect(secret("x")), CredentialStorageError) << item;
    // Opening must fail as a storage error; a CorruptProtectedDataError would blame data that is
    // fine.
    try {
      protector().unprotect(blob);
      ADD_FAILURE() << "accepted " << item;
    } catch (const CorruptProtectedDataError&) {
      ADD_FAILURE() << "a malformed key must not condemn the data: " << item;
    } catch (const CredentialStorageError&) {
    }
    // One lookup for each of the two calls; the malformed item is never replaced by an add.
    EXPECT_EQ(runs().size(), 2u) << "lookups only";
    EXPECT_EQ(read("item"), item);
  }
}

TEST_P(KeyToolLoaderTest, FailedOrLostAddLeavesNoKeyInUse) {
  const std::string& add = GetParam().add_command;
  // The add either fails outright or exits 0 without storing anything; in the second case the
  // lookup that follows the add finds no key.
  for (const std::string& behaviour : {"[ \"$1\" = " + add + " ] && exit 1",    // the tool refuses
                                       "[ \"$1\" = " + add + " ] && exit 0"}) {  // claims success, stores nothing
    write("behaviour", behaviour + "\n");
    EXPECT_THROW(protector().protect(secret("x")), CredentialStorageError) << behaviour;
    EXPECT_FALSE(fs::exists(dir() / "item"));
  }
  // Once the add behaves, the next protect works, so the failed attempts left nothing that blocks
  // it.
  fs::remove(dir() / "behaviour");
  EXPECT_NO_THROW(protector().protect(secret("x")));
  EXPECT_TRUE(fs::exists(dir() / "item"));
}

TEST_P(KeyToolLoaderTest, ToolPastTheLimitOrWithGarbageOutputFails) {
  write("item", base64_of(testing::test_key(3).bytes()));
  // Left alone, the tool would answer with the stored key after 90 s, longer
  // than any wait of a test: only the limit makes the protection fail.
  write("behaviour", "sleep 90\n");
  // Only the 200 ms limit stops the wait; the tool would answer after 90 s.
  EXPECT_THROW(protector("alice", 200ms).protect(secret("x")), CredentialStorageError);
  fs::remove(dir() / "behaviour");
  EXPECT_NO_THROW(protector().protect(secret("x"))) << "the tool answers once it does not sleep";

  // Output bytes that are not base64 text.
  write("behaviour", "printf '\\377\\376'; exit 0\n");
  EXPECT_THROW(protector().protect(secret("x")), CredentialStorageError);

  // A missing program also fails as a storage error.
  fs::remove(tool_);
  EXPECT_THROW(protector().protect(secret("x")), CredentialStorageError);
}

TEST_P(KeyToolLoaderTest, AccountIsTrimmedAndCheckedBeforeAnyToolRuns) {
  write("item", base64_of(testing::test_key(3).bytes()));
  // Spaces, tabs and line breaks around the name are trimmed before it reaches the arguments.
  EXPECT_NO_THROW(protector(" \t alice \n").protect(secret("x")));
  EXPECT_EQ(runs().back(), GetParam().lookup_arguments("alice"));

  // 255 characters is the longest name accepted; the 256-character case below is refused.
  const std::string longest(255, 'a');
  EXPECT_NO_THROW(protector(longest).protect(secret("x")));
  EXPECT_EQ(runs().back(), GetParam().lookup_arguments(longest));

  fs::remove(dir() / "args.log");
  // Refused names: only whitespace, empty, too long, an embedded NUL, and a byte that is not valid
  // UTF-8.
  for (const std::string& bad : {std::string(" \t "), std::string(), std::string(256, 'a'), std::string("a\0b", 3),
                                 std::string("\xff")}) {
    EXPECT_THROW(protector(bad).protect(secret("x")), CredentialStorageError);
  }
  // No log means the tool never ran: each name was refused before any tool was called.
  EXPECT_FALSE(fs::exists(dir() / "args.log"));
}

TEST_P(KeyToolLoaderTest, SealsAndOpensOnWorkerThreadsAtOnce) {
  // The account session and the task workers seal and open on pool threads
  // that run no event loop of their own.
  write("item", base64_of(testing::test_key(9).bytes()));
  // One protector shared by four threads that seal and open at the same time.
  const MacKeychainProtector shared = protector();
  std::vector<std::string> results(4);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < results.size(); ++i) {
    workers.emplace_back([&, i] {
      try {
        const std::string text = "worker-" + std::to_string(i);
        results[i] = std::string(shared.unprotect(shared.protect(secret(text))).view()) == text ? "ok" : "mismatch";
      } catch (const std::exception& error) {
        results[i] = error.what();
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(results, std::vector<std::string>(4, "ok"));
}

// Test names end in the dialect's name.
INSTANTIATE_TEST_SUITE_P(Dialects, KeyToolLoaderTest, ::testing::Values(MACOS, LINUX),
                         [](const auto& info) { return info.param.name; });

// Dialect details that only one tool has.

class KeyToolDialectTest : public ::testing::Test {
 protected:
  fs::path dir() const { return fs::path(temp_.path().toStdString()); }
  std::string read(const std::string& name) const {
    std::ifstream in(dir() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  QTemporaryDir temp_;
};

TEST_F(KeyToolDialectTest, SecurityRefusesAnAccountThatWouldChangeTheCommandLine) {
  const fs::path tool = testing::write_shell_script(dir(), "security", fake_security(dir()));
  // Each of these names would change how the "-i" line splits into words, so the loader must
  // refuse it before any add runs.
  for (const std::string account : {"two words", "quo\"te", "back\\slash", "line\ndelete-keychain"}) {
    SecurityToolKeyLoader loader(KeyToolSettings{.program = tool, .login_name = [account] { return account; }});
    EXPECT_THROW(loader.load_key(), CredentialStorageError) << account;
  }
  EXPECT_EQ(read("args.log").find("-i"), std::string::npos) << "no add may run";
  EXPECT_FALSE(fs::exists(dir() / "item"));
}

TEST_F(KeyToolDialectTest, SecretToolReadsAnOptionLikeAccountAsAValue) {
  const fs::path tool = testing::write_shell_script(dir(), "secret-tool", fake_secret_tool(dir()));
  // An account that looks like an option must still be passed as the account value.
  SecretToolKeyLoader loader(KeyToolSettings{.program = tool, .login_name = [] { return "--label=x"; }});
  EXPECT_EQ(loader.load_key().size(), 32u);
  // The store arguments give the label, then "--", then the attributes, so "--label=x" shows up
  // only as the account.
  EXPECT_NE(read("args.log").find("store\n--label=Kovra local protector key\n--\nservice\n" + SERVICE +
                                  "\naccount\n--label=x\n"),
            std::string::npos);
}

TEST(LoginName, FirstNonEmptyVariableThenTheUserDatabase) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::string expected;
  };
  // The order is LOGNAME, USER, LNAME, USERNAME; the first one that is set and not empty wins, and
  // if none is, the name comes from the user database. A name of only spaces counts as not empty.
  const Case cases[] = {
      {{{"LOGNAME", "log"}, {"USER", "user"}, {"LNAME", "l"}, {"USERNAME", "un"}}, "log"},
      {{{"LOGNAME", ""}, {"USER", "user"}, {"USERNAME", "un"}}, "user"},
      {{{"LNAME", "l"}, {"USERNAME", "un"}}, "l"},
      {{{"USERNAME", "un"}}, "un"},
      {{{"LOGNAME", "  "}, {"USER", "user"}}, "  "},  // not empty: trimmed to nothing and refused later
      {{{"LOGNAME", ""}}, "from-database"},
      {{}, "from-database"},
  };
  for (const Case& c : cases) {
    const std::string name = login_name_from(
        [&](const char* variable) -> std::optional<std::string> {
          // An unset variable yields nullopt, which is not the same as a variable set to "".
          const auto found = c.environment.find(variable);
          if (found == c.environment.end()) return std::nullopt;
          return found->second;
        },
        [] { return std::string("from-database"); });
    EXPECT_EQ(name, c.expected);
  }
}

}  // namespace
}  // namespace kovra

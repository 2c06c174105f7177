// kovra_credential_probe save <session file>   token on standard input
// kovra_credential_probe check <session file>  expected token on standard input
//
// Uses the session credential store with the protector that the running
// system gets. Never prints a token. Exit status of "check": 0 the saved token
// is the expected one, 1 it is another, 3 nothing is saved, 4 the file is
// proven bad; 2 for any other failure.

#include <QCoreApplication>
#include <iostream>
#include <iterator>
#include <string>

#include "app/storage/credential_store.h"

namespace {

constexpr int DIFFERENT = 1;
constexpr int FAILED = 2;
constexpr int NOTHING_SAVED = 3;
constexpr int CORRUPT = 4;

std::string read_standard_input() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 3) {
    std::cerr << "usage: kovra_credential_probe save|check <session file>\n";
    return FAILED;
  }
  const std::string command = argv[1];
  std::string token = read_standard_input();
  try {
    kovra::DpapiCredentialStore store(argv[2]);
    if (command == "save") {
      store.save(std::make_shared<const kovra::SessionCredential>(token));
      kovra::wipe(token);
      return 0;
    }
    if (command == "check") {
      const kovra::SharedCredential saved = store.load();
      const bool same = saved && saved->reveal() == token;
      kovra::wipe(token);
      if (!saved) return NOTHING_SAVED;
      return same ? 0 : DIFFERENT;
    }
  } catch (const kovra::CorruptProtectedDataError&) {
    std::cerr << "the session file is damaged\n";
    return CORRUPT;
  } catch (const std::exception& error) {
    std::cerr << "failed: " << error.what() << "\n";
    return FAILED;
  }
  std::cerr << "unknown command\n";
  return FAILED;
}

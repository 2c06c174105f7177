/*
 * Makes a uniquely named folder with mkdtemp and removes it, with everything in it, when the
 * object is destroyed.
 */
#include "tests/support/temporary_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace kovra::testing {

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kovra-test-XXXXXX").string();
  // mkdtemp rewrites the X's in place, so pattern then holds the name it made.
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kovra::testing

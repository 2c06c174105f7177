#include "tests/support/fake_tool.h"

#include <fstream>
#include <stdexcept>

namespace kovra::testing {

// Writes a shell script with a #!/bin/sh line into a folder and makes it runnable by its owner
// only.
std::filesystem::path write_shell_script(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view body) {
  const std::filesystem::path path = folder / name;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body;
    // A final newline is ensured, so the script never ends mid-line.
    if (body.empty() || body.back() != '\n') out << '\n';
    if (!out) throw std::runtime_error("cannot write script");
  }
  // owner_all replaces the existing bits, leaving read, write and execute for the owner and
  // nothing for group or others.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace kovra::testing

#pragma once
// The crash tests kill a real process part-way through its work: the test
// program starts itself again running one disabled child test, which reads
// what to do from its environment.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kovra::testing {

// Starts this test program again running only `test_name` (a DISABLED_ test,
// "Suite.DISABLED_Name"), with this process's environment changed by
// `variables` ("NAME=value" sets or replaces NAME, a bare "NAME" removes it),
// `arguments` after its own, its standard output written to `standard_output`
// (a file it creates or replaces; discarded when none is named) and its
// standard error to `standard_error` (shared with this process when none is
// named). Returns the child's process id, or -1 when it could not be started.
pid_t spawn_child_test(const std::string& test_name, const std::vector<std::string>& variables,
                       const std::vector<std::string>& arguments = {},
                       const std::filesystem::path& standard_error = {},
                       const std::filesystem::path& standard_output = {});

}  // namespace kovra::testing

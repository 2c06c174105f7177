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
// `arguments` after its own, and its standard output discarded; its
// standard error goes to `standard_error` when one is given (the file is
// created or emptied), else it is this process's. Returns the child's
// process id, or -1 when it could not be started.
pid_t spawn_child_test(const std::string& test_name, const std::vector<std::string>& variables,
                       const std::vector<std::string>& arguments = {},
                       const std::filesystem::path& standard_error = {});

}  // namespace kovra::testing

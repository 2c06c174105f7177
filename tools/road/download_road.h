#pragma once
// The download road of the program, through its task engine: sign in, hand
// the links to the task service as one submission (create_tasks,
// start_all), show every task's stages, notices and progress live until
// each has ended, then refresh the account and sign out.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tools/road/road_components.h"

namespace kovra::road {

struct RoadRequest {
  std::string email;
  // Goes to the sign-in and nowhere else.
  const std::string& password;
  std::filesystem::path output_dir;
  std::vector<std::string> links;
  // Without the AI-stage pauses and the gap between analysis requests that
  // the program keeps (for tests).
  bool no_pauses = false;
};

// Writes the road's report to `out` (redrawing the progress in place when
// `terminal`) and returns the exit status: 0 when every link was published,
// 1 otherwise. Runs an event loop on the calling thread, which must own the
// application object.
int run_download_road(const RoadComponents& components, const RoadRequest& request, std::ostream& out, bool terminal);

}  // namespace kovra::road

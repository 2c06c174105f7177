#pragma once
// The download road of the program, one link after the other: sign in,
// analyse the link, and download its best video through the download
// manager (fresh grants, retries, refreshed analyses, the relay, the next
// candidate), reporting each of those steps; at the end refresh the account
// and sign out. A failing link is reported and the road goes on with the
// next one.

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
};

// Writes the road's report to `out` (redrawing the progress in place when
// `terminal`) and returns the exit status: 0 when every link was published,
// 1 otherwise.
int run_download_road(const RoadComponents& components, const RoadRequest& request, std::ostream& out, bool terminal);

}  // namespace kovra::road

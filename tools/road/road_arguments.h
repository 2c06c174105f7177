#pragma once
// The command line of kovra-road:
//   kovra-road --standin STANDIN_JSON [--output DIR] [--no-pauses] LINK...

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kovra::road {

inline constexpr std::string_view ROAD_USAGE =
    "usage: kovra-road --standin STANDIN_JSON [--output DIR] [--no-pauses] LINK...\n"
    "  --standin FILE   the standin.json that kovra-standin --state-dir writes\n"
    "  --output DIR     where the videos are published (default: ~/RororIzDownloads)\n"
    "  --no-pauses      skip the pauses after the AI stages and between analysis requests\n";

// The name of the default output folder in the home folder.
inline constexpr std::string_view DEFAULT_OUTPUT_FOLDER = "RororIzDownloads";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RoadArguments {
  std::filesystem::path standin_file;
  std::filesystem::path output_dir;
  std::vector<std::string> links;  // as given, in order
  bool no_pauses = false;
  bool help = false;
};

// Reads the arguments after the program name; raises UsageError. Without
// --output the output folder is `home` / DEFAULT_OUTPUT_FOLDER.
RoadArguments parse_road_arguments(const std::vector<std::string_view>& arguments, const std::filesystem::path& home);

}  // namespace kovra::road

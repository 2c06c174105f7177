// kovra-road --standin STANDIN_JSON [--output DIR] [--no-pauses] LINK...
//
// Runs the program's download road against the local stand-in service with
// the program's own components: signs in with the stand-in's demo account
// and hands the links to the task service as one submission, which walks
// each task through its stages, analyses it and downloads its best video
// through the download manager (fresh grants, retries, refreshed analyses,
// the original-quality relay, the next candidate) over HTTPS into the output
// folder, publishing it under a safe, collision-free name; then refreshes
// the account and signs out. The report is Simplified Chinese, as in the
// program, and shows every task's stages, notices and progress live; no
// token, handle or grant address is ever printed.
//
// Exit status: 0 when every link was published, 1 otherwise, 2 for bad usage
// (including a stand-in file that cannot be read).

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/domain/errors.h"
#include "tools/road/download_road.h"
#include "tools/road/road_arguments.h"
#include "tools/road/road_components.h"
#include "tools/road/road_text.h"
#include "tools/road/standin_connection.h"

namespace {

constexpr int BAD_USAGE = 2;
constexpr int FAILED = 1;

}  // namespace

int main(int argc, char** argv) {
  using namespace kovra::road;
  QCoreApplication application(argc, argv);

  RoadArguments arguments;
  StandinConnection connection;
  try {
    arguments =
        parse_road_arguments(std::vector<std::string_view>(argv + 1, argv + argc), QDir::homePath().toStdString());
    if (arguments.help) {
      std::cout << ROAD_USAGE;
      return 0;
    }
    connection = read_standin_connection(arguments.standin_file);
  } catch (const std::runtime_error& error) {
    std::cerr << "kovra-road: " << error.what() << "\n" << ROAD_USAGE;
    return BAD_USAGE;
  }

  std::cout << "服务：" << printable(connection.api_base_url) << "（本地替身服务）\n";
  RoadComponents components;
  try {
    components = build_road_components(connection);
  } catch (const kovra::ClientError& error) {
    std::cout << "无法建立客户端：" << client_error_text(error) << std::endl;
    return FAILED;
  }
  const RoadRequest request{.email = connection.demo_email,
                            .password = connection.demo_password,
                            .output_dir = arguments.output_dir,
                            .links = arguments.links,
                            .no_pauses = arguments.no_pauses};
  return run_download_road(components, request, std::cout, isatty(STDOUT_FILENO) == 1);
}

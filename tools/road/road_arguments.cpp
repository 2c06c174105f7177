/*
 * Walks the arguments once, collecting options and links in order, then checks the required pieces
 * unless help was asked for. Options that take a value consume the next argument through a lambda
 * that advances the loop index, and each of them may be given only once.
 */
#include "tools/road/road_arguments.h"

#include <optional>

namespace kovra::road {

RoadArguments parse_road_arguments(const std::vector<std::string_view>& arguments, const std::filesystem::path& home) {
  RoadArguments parsed;
  std::optional<std::filesystem::path> output_dir;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Advancing i here keeps the consumed value from being read again as an option or a link; an
    // empty next argument counts as missing, so "--output ''" raises.
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        throw UsageError(std::string(argument) + " needs a value");
      }
      return arguments[++i];
    };
    if (argument == "--help" || argument == "-h") {
      parsed.help = true;
    } else if (argument == "--standin") {
      if (!parsed.standin_file.empty()) throw UsageError("--standin given twice");
      parsed.standin_file = value();
    } else if (argument == "--no-pauses") {
      parsed.no_pauses = true;
    } else if (argument == "--output") {
      if (output_dir) throw UsageError("--output given twice");
      output_dir = value();
    } else if (argument.starts_with("-")) {
      throw UsageError("unknown option " + std::string(argument));
    } else if (argument.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      throw UsageError("an empty link");
    } else {
      parsed.links.emplace_back(argument);
    }
  }
  // With help, a missing --standin or link is not reported, so "--help" alone succeeds.
  if (parsed.help) return parsed;
  if (parsed.standin_file.empty()) throw UsageError("--standin is required");
  if (parsed.links.empty()) throw UsageError("no link given");
  parsed.output_dir = output_dir ? *output_dir : home / DEFAULT_OUTPUT_FOLDER;
  return parsed;
}

}  // namespace kovra::road

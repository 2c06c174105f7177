#pragma once
// Reads a ZIP archive with Python's zipfile module, a reader independent of
// the library that wrote it: every entry's name, compression method and
// size, after zipfile has checked every CRC.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/domain/json.h"
#include "app/platform/tool_runner.h"

namespace kovra::product::testing {

struct ZipEntry {
  std::string name;
  int method = 0;  // 0 stored, 8 deflated
  std::int64_t size = 0;
  std::string data;
};

inline std::vector<ZipEntry> read_zip_independently(const std::filesystem::path& archive) {
  static const char* SCRIPT = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("bad CRC in " + bad)
    print(json.dumps([[i.filename, i.compress_type, i.file_size, z.read(i).hex()] for i in z.infolist()]))
)";
  const platform::ToolRun run =
      platform::run_tool("/usr/bin/python3", {"-c", SCRIPT, archive.string()}, {}, std::chrono::seconds(60));
  EXPECT_EQ(run.exit_status, 0) << run.standard_error;
  std::vector<ZipEntry> entries;
  if (run.exit_status != 0) return entries;
  const Json listing = json::parse_strict(run.standard_output.view());
  for (const Json& entry : listing) {
    ZipEntry item{entry[0].get<std::string>(), entry[1].get<int>(), entry[2].get<std::int64_t>(), {}};
    const std::string hex = entry[3].get<std::string>();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      item.data.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    entries.push_back(std::move(item));
  }
  return entries;
}

}  // namespace kovra::product::testing

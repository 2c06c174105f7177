#pragma once
// A fresh folder under the test temporary folder, removed with everything in
// it when the object goes away.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/platform/posix_file.h"

namespace kovra::test_support {

class ScratchDirectory {
 public:
  ScratchDirectory() : path_(std::filesystem::path(::testing::TempDir()) / ("kovra-" + posix::random_name_part())) {
    std::filesystem::create_directories(path_);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

  // Writes `content` to `name` inside the folder and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view content) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kovra::test_support

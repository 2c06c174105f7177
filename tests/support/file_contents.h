#pragma once
// Whole files as strings of bytes, for tests that lay out or inspect what a
// store or a download wrote.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kovra::testing {

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes `content` the whole of the file at `path`, creating its folder first.
inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace kovra::testing

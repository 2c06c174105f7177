#pragma once
// A path held as its text alone.
//
// std::filesystem::path (libstdc++) keeps, beside its text, a list of its
// components, each a path of its own: about 200 bytes more for a folder
// such as "/home/someone/Downloads/Kovra". A long task history keeps one
// folder per task, so the task record keeps this instead and makes the
// full path only where one is used. It converts both ways implicitly, so
// it reads like the path it stands for; two are equal when the paths
// they stand for are.

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>

namespace kovra {

class PathText {
 public:
  PathText() = default;
  PathText(const std::filesystem::path& path) : text_(path.native()) {}
  PathText(std::string text) : text_(std::move(text)) {}
  PathText(const char* text) : text_(text) {}

  std::filesystem::path path() const { return std::filesystem::path(text_); }
  operator std::filesystem::path() const { return path(); }

  const std::string& native() const { return text_; }
  const std::string& string() const { return text_; }
  bool empty() const { return text_.empty(); }

  friend std::filesystem::path operator/(const PathText& folder, const std::filesystem::path& name) {
    return folder.path() / name;
  }
  friend bool operator==(const PathText& left, const PathText& right) {
    return left.text_ == right.text_ || left.path() == right.path();
  }
  friend bool operator==(const PathText& left, const std::filesystem::path& right) { return left.path() == right; }
  friend std::ostream& operator<<(std::ostream& out, const PathText& path) { return out << path.path(); }

 private:
  std::string text_;
};

}  // namespace kovra

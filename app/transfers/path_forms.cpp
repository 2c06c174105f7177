/*
 * Splits path text on '/', drops empty and "." segments, and rejoins what is left, after making
 * the text absolute against the current folder where a form needs it, and folding ".." segments
 * for the chain form. Nothing here reads the file system except the current folder, and no link is
 * followed.
 */
#include "app/transfers/path_forms.h"

#include <vector>

namespace kovra::transfers {
namespace {

std::vector<std::string> segments(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('/', start);
    const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty parts from repeated, leading or trailing slashes are dropped along with "."; "a//./b/"
    // yields {"a", "b"}, and ".." is kept.
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string join(bool absolute, const std::vector<std::string>& parts) {
  // With no segments left, an absolute path becomes the root and a relative one the current
  // folder.
  if (parts.empty()) return std::string(absolute ? "/" : ".");
  std::string out;
  for (const std::string& part : parts) {
    if (absolute || !out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

std::string absolute_text(const std::filesystem::path& path) {
  const std::string text = path.native();
  if (!text.empty() && text.front() == '/') return text;
  const std::string current = std::filesystem::current_path().native();
  if (text.empty()) return current;
  return current.back() == '/' ? current + text : current + "/" + text;
}

}  // namespace

std::filesystem::path written_form(const std::filesystem::path& path) {
  const std::string& text = path.native();
  return join(!text.empty() && text.front() == '/', segments(text));
}

std::filesystem::path chain_form(const std::filesystem::path& path) {
  std::vector<std::string> folded;
  for (std::string& part : segments(absolute_text(path))) {
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped, so "/a/../../b" folds to "/b".
      if (!folded.empty()) folded.pop_back();
    } else {
      folded.push_back(std::move(part));
    }
  }
  return join(true, folded);
}

std::string identity_form(const std::filesystem::path& path) { return absolute_text(path); }

std::filesystem::path written_parent(const std::filesystem::path& path) {
  const std::string& text = path.native();
  const bool absolute = !text.empty() && text.front() == '/';
  std::vector<std::string> parts = segments(text);
  // Removing the last segment: "a" gives ".", "/a" gives "/", and "a/b/" gives "a".
  if (!parts.empty()) parts.pop_back();
  return join(absolute, parts);
}

std::string written_name(const std::filesystem::path& path) {
  const std::vector<std::string> parts = segments(path.native());
  return parts.empty() ? std::string() : parts.back();
}

std::string name_extension(const std::filesystem::path& path) {
  const std::string name = written_name(path);
  const std::size_t dot = name.rfind('.');
  // ".bashrc", "name." and "name" give an empty extension, while "a.tar.gz" gives ".gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

}  // namespace kovra::transfers

/*
 * Turns path text into the forms the batch rename compares, reading nothing from disk except the
 * working folder. components() splits on '/' and drops empty and "." parts, root_prefix() keeps
 * "//" only when exactly two separators lead, and assemble() rejoins the two; pure_text,
 * absolute_text and absolute_lexical_text are built from these three. A relative path is made
 * absolute against getcwd, whose buffer grows until the folder fits. fold_case lowercases pure
 * ASCII directly and otherwise hands each well-formed UTF-8 run to ICU's full case fold, copying
 * ill-formed bytes through unchanged. path_key chains the absolute lexical form into fold_case.
 */
#include "app/rename/path_identity.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app/platform/posix_file.h"

namespace kovra::rename {
namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Maps only 'A'–'Z' to lowercase and appends to `out` without clearing it, so callers can build
// one result from several runs.
void fold_ascii_into(std::string_view text, std::string& out) {
  for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

// Folds one run of well-formed UTF-8.
void fold_run_into(std::string_view run, std::string& out) {
  if (is_ascii(run)) {
    fold_ascii_into(run, out);
    return;
  }
  // The sink appends ICU's output to `out`; the run's length is only an initial capacity, since
  // full folding can lengthen text ("ß" becomes "ss").
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(run.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, icu::StringPiece(run.data(), static_cast<int32_t>(run.size())), sink,
                         nullptr, status);
  // Folding well-formed text cannot fail short of memory exhaustion; keep the
  // text as it stands rather than lose it.
  if (U_FAILURE(status)) out.append(run);
}

std::string working_folder() {
  std::vector<char> buffer(4096);
  // getcwd fails with ERANGE while the buffer is too short, so the size doubles (4096, 8192, …)
  // until it fits; any other errno is thrown at once.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) throw posix::FileError(errno, "current folder unavailable");
    buffer.resize(buffer.size() * 2);
  }
  // Stops at the terminating NUL that getcwd writes, not at the end of the buffer.
  return std::string(buffer.data());
}

std::size_t leading_separators(std::string_view text) {
  std::size_t count = 0;
  while (count < text.size() && text[count] == '/') ++count;
  return count;
}

std::string_view root_prefix(std::string_view text) {
  const std::size_t count = leading_separators(text);
  if (count == 0) return {};
  // "//a" has two leading separators and keeps "//"; "///a" has three and gets "/"; "a" has none
  // and gets an empty prefix.
  return count == 2 ? std::string_view("//") : std::string_view("/");
}

std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `<=` gives one last pass after a trailing '/', whose empty part is dropped like those from
  // repeated separators: "a//b/" yields "a" and "b". ".." parts are kept for the caller to handle.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::string assemble(std::string_view prefix, const std::vector<std::string_view>& parts) {
  // A text with no root and only "." or empty parts, such as "." or "./.", comes back as "."
  // rather than as an empty string.
  if (prefix.empty() && parts.empty()) return std::string(".");
  // The root prefix is written first and the parts follow with one '/' between them: "/" with "a"
  // and "b" gives "/a/b", and "/" with no parts stays "/".
  std::string out(prefix);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

std::string absolute_form(std::string_view path) {
  // Only a relative path reads the working folder, so only then can posix::FileError be thrown;
  // the joined text may still hold repeated separators, which pure_text removes later.
  if (!path.empty() && path.front() == '/') return std::string(path);
  return join_text(working_folder(), path);
}

}  // namespace

std::string fold_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    fold_ascii_into(text, out);
    return out;
  }
  // Fold each well-formed run; copy every ill-formed byte through unchanged.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t run_start = 0;
  int32_t position = 0;
  while (position < length) {
    const int32_t before = position;
    UChar32 code_point = 0;
    // U8_NEXT moves `position` past one code point, or past the ill-formed bytes, and sets
    // `code_point` negative for ill-formed input.
    U8_NEXT(bytes, position, length, code_point);
    if (code_point < 0) {
      // The well-formed run before the bad bytes is folded first, the bad bytes are copied
      // verbatim, and the next run starts after them, so output order follows input order.
      fold_run_into(text.substr(run_start, before - run_start), out);
      out.append(text.substr(before, position - before));
      run_start = position;
    }
  }
  // Folds the trailing run; it covers the whole text when no ill-formed byte was found.
  fold_run_into(text.substr(run_start), out);
  return out;
}

char32_t fold_case_simple(char32_t code_point) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(code_point), U_FOLD_CASE_DEFAULT));
}

std::string pure_text(std::string_view path) { return assemble(root_prefix(path), components(path)); }

std::string absolute_text(std::string_view path) { return pure_text(absolute_form(path)); }

std::string absolute_lexical_text(std::string_view path) {
  const std::string absolute = absolute_form(path);
  std::vector<std::string_view> kept;
  for (const std::string_view part : components(absolute)) {
    if (part == "..") {
      // A ".." with nothing kept before it is at the root and is dropped: "/a/../../b" keeps "a",
      // pops it, drops the second "..", and gives "/b".
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(part);
    }
  }
  return assemble(root_prefix(absolute), kept);
}

std::string parent_text(std::string_view pure_path) {
  const std::size_t slash = pure_path.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view head = pure_path.substr(0, slash);
  // When everything before the last slash is separators, the parent is the root itself: "/b.txt"
  // has an empty head and gives "/", and "//b" gives "//".
  if (leading_separators(head) == head.size()) return std::string(pure_path.substr(0, slash + 1));
  return std::string(head);
}

std::string final_name(std::string_view pure_path) {
  const std::size_t slash = pure_path.rfind('/');
  if (slash == std::string_view::npos) return std::string(pure_path);
  return std::string(pure_path.substr(slash + 1));
}

std::string join_text(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // A separator is added only between a non-empty folder and the name: ("", "a") gives "a", ("/",
  // "a") gives "/a", ("/s", "a") gives "/s/a".
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Goes through the native text, so the key is made absolute, lexically normalised and case-folded.
std::string path_key(const std::filesystem::path& path) { return fold_case(absolute_lexical_text(path.native())); }

}  // namespace kovra::rename

#pragma once
// Path identity of the batch rename: lexical path forms and the key under
// which the rename engine, its controller and the download history compare
// paths. Everything here works on the text of a path; nothing reads the disk
// except the current working folder for a relative path.

#include <filesystem>
#include <string>
#include <string_view>

namespace kovra::rename {

// Full Unicode case folding (the C and F mappings, so "ß" folds to "ss"), no
// normalisation. Bytes that are not well-formed UTF-8 are kept as they are,
// so two different undecodable names never fold to one text.
std::string fold_case(std::string_view text);

// Simple (one code point to one code point) case folding of one character.
char32_t fold_case_simple(char32_t code_point);

// The text of a path with repeated separators and "." components dropped and
// no trailing separator; ".." stays and nothing is made absolute. A text that
// begins with exactly two separators keeps both (POSIX leaves "//" to the
// system), three or more become one. "" stays "" and "." becomes ".".
std::string pure_text(std::string_view path);

// `path` joined to the current working folder when relative, then `pure_text`.
// Throws posix::FileError when the working folder cannot be read.
std::string absolute_text(std::string_view path);

// As `absolute_text`, and each ".." folds into the component before it
// without consulting the disk (at the root it is dropped).
std::string absolute_lexical_text(std::string_view path);

// The parent folder and the final name of a pure path text (as pure_text
// gives it): "/a/b.txt" gives "/a" and "b.txt", "/b.txt" gives "/" and
// "b.txt", "b.txt" gives "" and "b.txt".
std::string parent_text(std::string_view pure_path);
std::string final_name(std::string_view pure_path);

// `folder` and `name` joined with one separator.
std::string join_text(std::string_view folder, std::string_view name);

// The identity of a path for the batch rename: made absolute, normalised
// lexically (no link resolved) and fully case-folded. Two paths are the same
// file exactly when their keys are equal, whatever the file system's own case
// rule; a decomposed and a composed accent stay different.
std::string path_key(const std::filesystem::path& path);

}  // namespace kovra::rename

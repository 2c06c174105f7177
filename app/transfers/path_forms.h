#pragma once
// The three ways the checkpoint code reads a path. They answer different
// questions and must not be mixed:
//
// - written_form: the path as the caller wrote it, tidied as text only
//   (repeated and trailing separators and "." segments dropped, ".." kept,
//   never made absolute). Name-length budgets and same-folder checks use it,
//   so "a/../a" is not the folder "a" there.
// - chain_form: absolute against the current folder, with "." and ".."
//   folded as text. Folder guards walk it from the root; no link is resolved,
//   so "x/../y" names y even when x is a link.
// - identity_form: absolute against the current folder and nothing else.
//   Checkpoint identities hash it, so a partial reached by another spelling
//   is another identity.

#include <filesystem>
#include <string>

namespace kovra::transfers {

std::filesystem::path written_form(const std::filesystem::path& path);
std::filesystem::path chain_form(const std::filesystem::path& path);
std::string identity_form(const std::filesystem::path& path);

// The parent folder in written form ("." for a bare name).
std::filesystem::path written_parent(const std::filesystem::path& path);

// The last component in written form (empty for a root).
std::string written_name(const std::filesystem::path& path);

// The text from the last dot of the final name (".mp4"), or empty when the
// name has no dot, only a leading one, or ends with one.
std::string name_extension(const std::filesystem::path& path);

}  // namespace kovra::transfers

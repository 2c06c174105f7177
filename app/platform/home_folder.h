#pragma once
// Home folders and the shell's tilde rule for paths the user types.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kovra {

// The current user's home folder.
std::filesystem::path current_home_folder();

// The home folder of the user named `user`, or nothing when the system knows
// no such user (always nothing where user records cannot be looked up).
std::optional<std::filesystem::path> home_folder_of(std::string_view user);

// `text` with a leading tilde expanded as the shell does: "~" alone or before
// a separator is the current user's home, "~name" that user's home. Any other
// text comes back unchanged. A user the system does not know raises a
// ClientError(LOCAL_STORAGE_ERROR).
std::filesystem::path expand_user(std::string_view text);

}  // namespace kovra

#pragma once
// The service announcement: one short notice text that the service publishes
// as a small unsealed JSON document on its web host. These are the strict
// readers of that document; the client fetches it.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/domain/json.h"

namespace kovra {

inline constexpr std::string_view ANNOUNCEMENT_PATH = "/api/client/v382/announcement";
// Most bytes of the document body that are read.
inline constexpr std::size_t MAX_ANNOUNCEMENT_BYTES = 16384;
// Most characters of the notice text, counted before white space is folded.
inline constexpr std::size_t MAX_ANNOUNCEMENT_CHARS = 1000;

// The document's top-level object: strict UTF-8 JSON, no repeated member
// name at any depth, exactly the members "id", "content" and "updated_at".
// Raises ProtocolError.
Json strict_announcement_json(std::string_view raw);

// The notice text of a document that strict_announcement_json returned:
// "content" (at most MAX_ANNOUNCEMENT_CHARS, no NUL) with its white-space
// runs folded to single spaces and trimmed. Refuses with ProtocolError
// unless "id" is an integer of 0 or more and "updated_at" is null or a text
// of at most 64 characters without NUL.
std::string announcement_text(const Json& document);

// `text` with every run of white space (text::is_white_space) replaced by one
// space and none left at either end.
std::string fold_white_space(std::string_view text);

}  // namespace kovra

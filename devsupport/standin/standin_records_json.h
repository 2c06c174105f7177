#pragma once
// The stand-in's records as JSON, for the state it keeps between runs: the
// accounts and the publications behind its analyses. A reader refuses a
// missing or mistyped member with nlohmann's exceptions.

#include "app/domain/json.h"
#include "devsupport/standin/standin_catalogue.h"
#include "devsupport/standin/standin_model.h"

namespace kovra::devsupport::standin {

Json account_spec_json(const AccountSpec& account);
AccountSpec account_spec_from_json(const Json& object);

// A media type as stored records write it ("video" or "image"); any other
// text reads as an image.
const char* media_type_text(MediaType type);
MediaType media_type_from_text(const std::string& text);

Json publication_json(const Publication& publication);
Publication publication_from_json(const Json& object);

}  // namespace kovra::devsupport::standin

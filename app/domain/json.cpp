#include "app/domain/json.h"

#include <set>
#include <vector>

namespace kovra::json {
namespace {

// Tracks the member names of every open object so that a repeated name is
// refused (the library's DOM reader would silently keep the last one).
class DuplicateGuard {
 public:
  explicit DuplicateGuard(std::size_t max_depth, bool refuse_repeats = true)
      : max_depth_(max_depth), refuse_repeats_(refuse_repeats) {}

  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        frames_.emplace_back();
        frames_.back().is_object = true;
        check_depth(depth);
        break;
      case Json::parse_event_t::array_start:
        frames_.emplace_back();
        check_depth(depth);
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (frames_.empty() || !frames_.back().is_object) throw JsonSyntaxError("unexpected member name");
        const auto& name = parsed.get_ref<const std::string&>();
        if (!frames_.back().names.insert(name).second && refuse_repeats_) {
          throw JsonSyntaxError("repeated member name");
        }
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    return true;
  }

 private:
  struct Frame {
    bool is_object = false;
    std::set<std::string> names;
  };

  void check_depth(int depth) const {
    if (static_cast<std::size_t>(depth) > max_depth_ || frames_.size() > max_depth_) {
      throw JsonSyntaxError("document nested too deeply");
    }
  }

  std::size_t max_depth_;
  bool refuse_repeats_;
  std::vector<Frame> frames_;
};

Json parse_with_guard(std::string_view text, DuplicateGuard guard) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    throw JsonSyntaxError("byte-order mark before document");
  }
  try {
    return Json::parse(text.begin(), text.end(),
                       [&guard](int depth, Json::parse_event_t event, Json& parsed) {
                         return guard(depth, event, parsed);
                       },
                       /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const JsonSyntaxError&) {
    throw;
  } catch (const nlohmann::json::exception&) {
    throw JsonSyntaxError("malformed JSON document");
  }
}

}  // namespace

Json parse_strict(std::string_view text, std::size_t max_depth) {
  return parse_with_guard(text, DuplicateGuard(max_depth));
}

Json parse_last_member_wins(std::string_view text, std::size_t max_depth) {
  // The library's own reader assigns a repeated name's later value over the
  // earlier one, which is the wanted outcome.
  return parse_with_guard(text, DuplicateGuard(max_depth, /*refuse_repeats=*/false));
}

std::string write_indented(const Json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, Json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    throw InvalidValue("text is not well-formed UTF-8");
  }
}

std::string write_compact(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    throw InvalidValue("text is not well-formed UTF-8");
  }
}

std::string write_compact_ascii(const Json& value) {
  try {
    return value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    throw InvalidValue("text is not well-formed UTF-8");
  }
}

bool get_int64(const Json& value, std::int64_t& out) {
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(unsigned_value);
    return true;
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return true;
  }
  return false;
}

bool has_exact_members(const Json& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object() || object.size() != names.size()) return false;
  for (std::string_view name : names) {
    if (!object.contains(name)) return false;
  }
  return true;
}

}  // namespace kovra::json

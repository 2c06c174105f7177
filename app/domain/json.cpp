/*
 * Implements the JSON module over nlohmann's ordered_json. read_document refuses a UTF-8
 * byte-order mark, then drives a strict SAX parse into JsonDocumentBuilder and turns library
 * errors into JsonSyntaxError. write_canonical makes two passes over one value. CanonicalMeasure
 * admits the value and sums its exact encoded size, then CanonicalWriter fills a string reserved
 * to that size without checking anything itself. Both passes order members through sorted_members,
 * so the size matches the output. The other writers delegate to dump with strict UTF-8 handling.
 */
#include "app/domain/json.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "app/domain/bytes.h"
#include "app/domain/json_document_builder.h"
#include "app/domain/text.h"

namespace kovra::json {
namespace {

// Members of one object in canonical order.
std::vector<std::pair<std::string_view, const Json*>> sorted_members(const Json& object) {
  // Holds views and pointers into `object`, so the result is valid only while that object is
  // unchanged.
  std::vector<std::pair<std::string_view, const Json*>> members;
  members.reserve(object.size());
  for (const auto& [name, member] : object.items()) members.emplace_back(name, &member);
  // std::string_view compares bytes as unsigned char, and the byte order of
  // UTF-8 is the code point order.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return members;
}

// Must match write_text byte for byte: 2 for the quotes, 2 for each short escape, 6 for other
// controls, 1 for any other byte. Example: a, newline, b gives 2+1+2+1 = 6.
std::size_t escaped_size(std::string_view text) {
  std::size_t size = 2;  // quotation marks
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      size += 2;
    } else if (byte < 0x20) {
      size += 6;
    } else {
      size += 1;
    }
  }
  return size;
}

// Counts digits plus any sign, so -42 gives 3. The 24-byte buffer fits INT64_MIN's 20 characters.
std::size_t integer_size(std::int64_t value) {
  char buffer[24];
  return static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
}

// First pass: admits the value and adds up the size of its encoding, giving
// up as soon as the size passes the cap.
class CanonicalMeasure {
 public:
  explicit CanonicalMeasure(const CanonicalLimits& limits) : limits_(limits) {}

  std::size_t total(const Json& value) {
    visit(value, 0);
    return size_;
  }

 private:
  [[noreturn]] static void refuse(const char* why) { throw CanonicalJsonError(why); }

  // Checking after every addition stops the walk at the first overflow, so the rest of an
  // oversized value is never visited.
  void add(std::size_t bytes) {
    size_ += bytes;
    if (size_ > limits_.max_bytes) refuse("canonical form too large");
  }

  // A code point takes at least one byte, so the count is skipped when the byte length is already
  // within the cap.
  void check_text(std::string_view text, std::size_t max_code_points) const {
    if (!text::is_valid_utf8(text)) refuse("text is not a sequence of Unicode scalar values");
    if (text.size() > max_code_points && text::code_point_count(text) > max_code_points) refuse("text too long");
  }

  void visit(const Json& value, std::size_t depth) {
    // The root has depth 0; with max_depth 20, a value at depth 21 is refused.
    if (depth > limits_.max_depth) refuse("value nested too deeply");
    switch (value.type()) {
      case Json::value_t::null:
        add(4);
        break;
      case Json::value_t::boolean:
        add(value.get<bool>() ? 4 : 5);
        break;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: {
        std::int64_t number = 0;
        // The magnitude check is symmetric: with the default 2^53-1, both 9007199254740992 and its
        // negative are refused, as are unsigned values above INT64_MAX.
        if (!get_int64(value, number) || number > limits_.max_integer_magnitude ||
            number < -limits_.max_integer_magnitude) {
          refuse("integer out of range");
        }
        add(integer_size(number));
        break;
      }
      case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        // Refuses a text longer than the whole cap before the UTF-8 scan.
        if (text.size() > limits_.max_bytes) refuse("canonical form too large");
        check_text(text, limits_.max_text_code_points);
        add(escaped_size(text));
        break;
      }
      case Json::value_t::array:
        // Two brackets plus one comma between elements, so [1,2,3] adds 4 here and each element
        // adds its own size.
        add(2 + (value.empty() ? 0 : value.size() - 1));
        for (const Json& element : value) visit(element, depth + 1);
        break;
      case Json::value_t::object: {
        // Two braces plus the commas; each member then adds its quoted name and 1 for the colon.
        add(2 + (value.empty() ? 0 : value.size() - 1));
        std::string_view previous;
        bool first = true;
        for (const auto& [name, member] : sorted_members(value)) {
          if (name.empty()) refuse("empty member name");
          // After sorting, equal names sit side by side, so comparing each name with the previous
          // one finds any repeat.
          if (!first && name == previous) refuse("repeated member name");
          check_text(name, limits_.max_key_code_points);
          add(escaped_size(name) + 1);
          visit(*member, depth + 1);
          previous = name;
          first = false;
        }
        break;
      }
      default:  // numbers with a fraction or exponent, binary values, discarded values
        refuse("value kind not admitted");
    }
  }

  const CanonicalLimits& limits_;
  std::size_t size_ = 0;
};

// Second pass: writes a value that the first pass admitted.
class CanonicalWriter {
 public:
  explicit CanonicalWriter(std::string& out) : out_(out) {}

  // Performs no checks and writes nothing for kinds it does not know; it relies on
  // CanonicalMeasure having admitted the value.
  void write(const Json& value) {
    switch (value.type()) {
      case Json::value_t::null:
        out_ += "null";
        break;
      case Json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: {
        std::int64_t number = 0;
        // The result is ignored because the first pass already proved the integer fits.
        get_int64(value, number);
        char buffer[24];
        out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
        break;
      }
      case Json::value_t::string:
        write_text(value.get_ref<const std::string&>());
        break;
      case Json::value_t::array: {
        out_ += '[';
        bool first = true;
        for (const Json& element : value) {
          if (!first) out_ += ',';
          write(element);
          first = false;
        }
        out_ += ']';
        break;
      }
      case Json::value_t::object: {
        out_ += '{';
        bool first = true;
        for (const auto& [name, member] : sorted_members(value)) {
          if (!first) out_ += ',';
          write_text(name);
          out_ += ':';
          write(*member);
          first = false;
        }
        out_ += '}';
        break;
      }
      default:
        break;
    }
  }

 private:
  void write_text(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out_ += '"';
    for (const char c : text) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default: {
          const auto byte = static_cast<unsigned char>(c);
          if (byte < 0x20) {
            out_ += "\\u00";
            out_ += hex[byte >> 4];
            out_ += hex[byte & 0x0F];
          } else {
            out_ += c;
          }
        }
      }
    }
    out_ += '"';
  }

  std::string& out_;
};

// A shared empty list for the overloads that take no array limits.
const std::vector<ArrayLimit> NO_LIMITS;

Json read_document(std::string_view text, std::size_t max_depth, bool refuse_repeats,
                   const std::vector<ArrayLimit>& limits) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    throw JsonSyntaxError("byte-order mark before document");
  }
  // The builder enforces depth, repeated names and array limits as the parser feeds it events.
  detail::JsonDocumentBuilder builder(max_depth, refuse_repeats, limits);
  try {
    // Strict: anything after the document is a syntax error.
    Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
                    /*ignore_comments=*/false);
  } catch (const JsonSyntaxError&) {
    // Rethrown unchanged, so a JsonDepthError keeps its type for callers that tell it apart.
    throw;
  } catch (const nlohmann::json::exception&) {
    throw JsonSyntaxError("malformed JSON document");
  }
  return builder.take_document();
}

}  // namespace

Json parse_strict(std::string_view text, std::size_t max_depth) {
  return read_document(text, max_depth, /*refuse_repeats=*/true, NO_LIMITS);
}

Json parse_last_member_wins(std::string_view text, std::size_t max_depth) {
  return read_document(text, max_depth, /*refuse_repeats=*/false, NO_LIMITS);
}

Json parse_last_member_wins(std::string_view text, const std::vector<ArrayLimit>& limits, std::size_t max_depth) {
  return read_document(text, max_depth, /*refuse_repeats=*/false, limits);
}

// With the strict error handler, dump throws on ill-formed UTF-8, and that exception becomes
// InvalidValue.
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

// Returns false and leaves `out` untouched for non-integers and for unsigned values above
// INT64_MAX.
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

// An equal count plus every listed name being present means no extra member exists.
bool has_exact_members(const Json& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object() || object.size() != names.size()) return false;
  for (std::string_view name : names) {
    if (!object.contains(name)) return false;
  }
  return true;
}

std::string write_canonical(const Json& value, const CanonicalLimits& limits) {
  const std::size_t size = CanonicalMeasure(limits).total(value);
  std::string out;
  // Reserving the measured size in advance means the writer's appends never reallocate.
  out.reserve(size);
  CanonicalWriter(out).write(value);
  return out;
}

// Recurses through arrays and object member values; member names are left as they are.
void wipe_strings(Json& value) {
  if (value.is_string()) {
    kovra::wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (Json& element : value) wipe_strings(element);
  }
}

}  // namespace kovra::json

#pragma once
// Builds the document of the strict JSON reader from the library's SAX
// events, enforcing the reader's rules as the events arrive: a repeated
// member name (refused, or its last value kept at the place of its first
// occurrence), nesting deeper than the limit, and any syntax error. Arrays
// that an ArrayLimit names keep only their first or last elements; the
// others are dropped as they are read. An array whose limit hands its
// elements on (ArrayLimit::each) gives each away as soon as it is read.
//
// The library's own DOM readers cost time that grows with the square of the
// input for some shapes: the one with a callback scans a whole array after
// each object it closes, and with ordered objects every member name is
// looked up by a linear search. This builder appends every value in place
// and finds repeated names through a hash index once an object is larger
// than a few members, so time and memory stay linear in the input.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/domain/json.h"

namespace kovra::json::detail {

class JsonDocumentBuilder {
 public:
  // `limits` must outlive the builder.
  JsonDocumentBuilder(std::size_t max_depth, bool refuse_repeats, const std::vector<ArrayLimit>& limits);
  ~JsonDocumentBuilder();
  JsonDocumentBuilder(const JsonDocumentBuilder&) = delete;
  JsonDocumentBuilder& operator=(const JsonDocumentBuilder&) = delete;

  // The SAX interface (nlohmann::json_sax). Every refusal throws
  // JsonSyntaxError (JsonDepthError for the depth limit).
  bool null();
  bool boolean(bool value);
  bool number_integer(Json::number_integer_t value);
  bool number_unsigned(Json::number_unsigned_t value);
  bool number_float(Json::number_float_t value, const std::string& text);
  bool string(std::string& value);
  bool binary(Json::binary_t& value);
  bool start_object(std::size_t size);
  bool key(std::string& name);
  bool end_object();
  bool start_array(std::size_t size);
  bool end_array();
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error);

  // The whole document, once the parser has accepted it.
  Json take_document();

 private:
  class NameIndex;
  using Member = Json::object_t::value_type;
  struct Frame {
    // Nothing while the container is being dropped.
    Json* container;
    // Built once an object holds more than a few members.
    std::unique_ptr<NameIndex> names;
    // The limit of an array, and the elements it has seen.
    const ArrayLimit* limit = nullptr;
    std::size_t seen = 0;
    // The array hands its elements on (ArrayLimit::each); arrays nested
    // right in it (at any depth of arrays) are parts of its elements and
    // keep the limit's elements instead.
    bool hands_on = false;
    bool in_handing_array = false;
  };

  // Places a value where the document expects the next one and answers
  // where it now lives (nothing when it is dropped).
  Json* place(Json&& value);
  void open(Json&& container);
  // Ends the innermost container; an element of an array that hands its
  // elements on goes to the array's limit.
  void close();
  // The member of the innermost object named `name`, or nothing.
  Member* find_member(const std::string& name);
  // How far the container about to open lies along each limit's path.
  void follow_limits();

  const std::size_t max_depth_;
  const bool refuse_repeats_;
  const std::vector<ArrayLimit>& limits_;
  Json document_;
  std::vector<Frame> open_;
  // Where the value of the member whose name came last goes, and its name.
  Json* member_value_ = nullptr;
  const std::string* member_name_ = nullptr;
  // Per open container, one entry per limit: the names of its path matched
  // down to it, or OFF_PATH.
  std::vector<std::size_t> matched_;
};

}  // namespace kovra::json::detail

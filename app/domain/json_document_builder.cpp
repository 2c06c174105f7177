#include "app/domain/json_document_builder.h"

#include <algorithm>
#include <limits>
#include <memory_resource>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace kovra::json::detail {
namespace {

using Members = Json::object_t;
// The plain vector under the ordered object: appending through it skips the
// linear search of the object's own insertion.
using MemberList = Members::Container;

// Objects up to this size are searched member by member; larger ones get
// a hash index of their names.
constexpr std::size_t LINEAR_SEARCH_MEMBERS = 8;

// A container that lies off a limit's path.
constexpr std::size_t OFF_PATH = std::numeric_limits<std::size_t>::max();

[[noreturn]] void malformed() { throw JsonSyntaxError("malformed JSON document"); }

}  // namespace

// The positions of an object's members, hashed by name. It keeps no copy of
// a name: it reads them from the object, whose storage outlives the index.
// Its nodes come from an arena of its own that goes in one piece with it.
class JsonDocumentBuilder::NameIndex {
 public:
  explicit NameIndex(const Members& members)
      : positions_(members.size() * 2, Hash{&members}, Equal{&members}, &arena_) {
    for (std::size_t position = 0; position < members.size(); ++position) positions_.insert(position);
  }

  // The position of the member named `name`, if there is one.
  const std::size_t* find(std::string_view name) const {
    const auto found = positions_.find(name);
    return found == positions_.end() ? nullptr : &*found;
  }

  void add(std::size_t position) { positions_.insert(position); }

 private:
  struct Hash {
    using is_transparent = void;
    const Members* members;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    std::size_t operator()(std::size_t position) const { return (*this)(name_at(*members, position)); }
  };
  struct Equal {
    using is_transparent = void;
    const Members* members;
    bool operator()(std::size_t a, std::size_t b) const { return a == b; }
    bool operator()(std::string_view name, std::size_t position) const { return name == name_at(*members, position); }
    bool operator()(std::size_t position, std::string_view name) const { return name == name_at(*members, position); }
  };

  static std::string_view name_at(const Members& members, std::size_t position) {
    return (members.begin() + static_cast<std::ptrdiff_t>(position))->first;
  }

  std::pmr::monotonic_buffer_resource arena_;
  std::pmr::unordered_set<std::size_t, Hash, Equal> positions_;
};

JsonDocumentBuilder::JsonDocumentBuilder(std::size_t max_depth, bool refuse_repeats,
                                         const std::vector<ArrayLimit>& limits)
    : max_depth_(max_depth), refuse_repeats_(refuse_repeats), limits_(limits) {}

JsonDocumentBuilder::~JsonDocumentBuilder() = default;

bool JsonDocumentBuilder::null() {
  place(Json(nullptr));
  return true;
}

bool JsonDocumentBuilder::boolean(bool value) {
  place(Json(value));
  return true;
}

bool JsonDocumentBuilder::number_integer(Json::number_integer_t value) {
  place(Json(value));
  return true;
}

bool JsonDocumentBuilder::number_unsigned(Json::number_unsigned_t value) {
  place(Json(value));
  return true;
}

bool JsonDocumentBuilder::number_float(Json::number_float_t value, const std::string& /*text*/) {
  place(Json(value));
  return true;
}

bool JsonDocumentBuilder::string(std::string& value) {
  // The parser clears its buffer before the next token, so the text can move.
  place(Json(std::move(value)));
  return true;
}

bool JsonDocumentBuilder::binary(Json::binary_t& /*value*/) {
  // JSON text has no binary values; only other formats raise this event.
  malformed();
}

bool JsonDocumentBuilder::start_object(std::size_t /*size*/) {
  open(Json(Json::value_t::object));
  return true;
}

bool JsonDocumentBuilder::key(std::string& name) {
  Frame& frame = open_.back();
  if (frame.container == nullptr) return true;  // dropped: nothing to check
  if (Member* earlier = find_member(name)) {
    if (refuse_repeats_) throw JsonSyntaxError("repeated member name");
    // The last value counts, at the place of the first occurrence.
    member_value_ = &earlier->second;
    member_name_ = &earlier->first;
    return true;
  }
  auto& members = static_cast<MemberList&>(frame.container->get_ref<Members&>());
  members.emplace_back(std::move(name), nullptr);
  if (frame.names) frame.names->add(members.size() - 1);
  member_value_ = &members.back().second;
  member_name_ = &members.back().first;
  return true;
}

bool JsonDocumentBuilder::end_object() {
  close();
  return true;
}

bool JsonDocumentBuilder::start_array(std::size_t /*size*/) {
  open(Json(Json::value_t::array));
  return true;
}

bool JsonDocumentBuilder::end_array() {
  const Frame& frame = open_.back();
  if (frame.container && frame.limit && frame.limit->keep_last && frame.limit->keep > 0 &&
      frame.seen > frame.limit->keep) {
    // The kept elements went round in a ring; the oldest comes first again.
    auto& elements = frame.container->get_ref<Json::array_t&>();
    std::rotate(elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(frame.seen % frame.limit->keep),
                elements.end());
  }
  close();
  return true;
}

void JsonDocumentBuilder::close() {
  const bool placed = open_.back().container != nullptr;
  open_.pop_back();
  if (!limits_.empty()) matched_.resize(matched_.size() - limits_.size());
  if (!placed || open_.empty()) return;
  const Frame& parent = open_.back();
  if (parent.container == nullptr || !parent.hands_on) return;
  // The element closed is the only one the array holds.
  auto& elements = parent.container->get_ref<Json::array_t&>();
  Json element = std::move(elements.back());
  elements.pop_back();
  parent.limit->each(std::move(element));
}

bool JsonDocumentBuilder::parse_error(std::size_t /*position*/, const std::string& /*token*/,
                                      const nlohmann::detail::exception& /*error*/) {
  malformed();
}

Json JsonDocumentBuilder::take_document() { return std::move(document_); }

Json* JsonDocumentBuilder::place(Json&& value) {
  if (open_.empty()) {
    document_ = std::move(value);
    return &document_;
  }
  Frame& frame = open_.back();
  if (frame.container == nullptr) return nullptr;
  if (frame.container->is_array()) {
    auto& elements = frame.container->get_ref<Json::array_t&>();
    if (const ArrayLimit* limit = frame.limit) {
      const std::size_t index = frame.seen++;
      if (frame.hands_on) {
        if (index >= limit->keep) return nullptr;
        if (!value.is_structured()) {
          limit->each(std::move(value));
          return nullptr;
        }
        // A container goes on once it closes (close()).
        elements.push_back(std::move(value));
        return &elements.back();
      }
      if (!limit->keep_last) {
        if (index >= limit->keep) return nullptr;
      } else if (limit->keep == 0) {
        return nullptr;
      } else if (elements.size() == limit->keep) {
        // Full: the newest takes the place of the oldest.
        Json& slot = elements[index % limit->keep];
        slot = std::move(value);
        return &slot;
      }
    }
    elements.push_back(std::move(value));
    return &elements.back();
  }
  // Inside an object the parser always names the member first.
  if (member_value_ == nullptr) malformed();
  Json* at = member_value_;
  member_value_ = nullptr;
  member_name_ = nullptr;
  *at = std::move(value);
  return at;
}

void JsonDocumentBuilder::open(Json&& container) {
  if (!limits_.empty()) follow_limits();
  const bool is_array = container.is_array();
  // The new container is the only one that grows until it closes, so the
  // places of the enclosing ones stay put.
  // An array right inside one that hands its elements on is part of one.
  const ArrayLimit* enclosing =
      open_.empty() || !open_.back().in_handing_array ? nullptr : open_.back().limit;
  Json* at = place(std::move(container));
  open_.push_back(Frame{at, nullptr});
  if (open_.size() > max_depth_) throw JsonDepthError("document nested too deeply");
  if (!is_array || limits_.empty()) return;
  const std::size_t* matched = matched_.data() + matched_.size() - limits_.size();
  for (std::size_t i = 0; i < limits_.size(); ++i) {
    if (matched[i] == limits_[i].path.size()) {
      Frame& frame = open_.back();
      frame.limit = &limits_[i];
      const bool nested = frame.limit == enclosing;
      frame.hands_on = at != nullptr && limits_[i].each && !nested;
      frame.in_handing_array = frame.hands_on || nested;
      if (frame.hands_on && limits_[i].opened) limits_[i].opened();
      break;
    }
  }
}

void JsonDocumentBuilder::follow_limits() {
  const std::size_t count = limits_.size();
  if (open_.empty()) {
    matched_.assign(count, 0);
    return;
  }
  const std::size_t parent = matched_.size() - count;
  const bool in_object = open_.back().container && open_.back().container->is_object();
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t matched = matched_[parent + i];
    if (in_object && matched != OFF_PATH) {
      // An object's member goes one name further along the path; an
      // array's element stays where the array is.
      const std::vector<std::string>& path = limits_[i].path;
      matched = member_name_ && matched < path.size() && path[matched] == *member_name_ ? matched + 1 : OFF_PATH;
    }
    matched_.push_back(matched);
  }
}

JsonDocumentBuilder::Member* JsonDocumentBuilder::find_member(const std::string& name) {
  Frame& frame = open_.back();
  auto& members = static_cast<MemberList&>(frame.container->get_ref<Members&>());
  if (!frame.names) {
    if (members.size() <= LINEAR_SEARCH_MEMBERS) {
      for (Member& member : members) {
        if (member.first == name) return &member;
      }
      return nullptr;
    }
    frame.names = std::make_unique<NameIndex>(frame.container->get_ref<const Members&>());
  }
  const std::size_t* position = frame.names->find(name);
  return position ? &members[*position] : nullptr;
}

}  // namespace kovra::json::detail

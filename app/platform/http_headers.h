#pragma once
// An ordered, multi-valued list of HTTP header fields whose names are compared
// without regard to ASCII letter case, as HTTP requires.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovra {

class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields);

  // Appends one field; earlier fields of the same name stay. Refuses, with
  // InvalidValue, a name that is not an HTTP token or a value holding CR, LF
  // or NUL, so that no caller can smuggle a second header or request.
  void add(std::string name, std::string value);
  // Replaces every field of this name with one field (appended at the end).
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  bool contains(std::string_view name) const;
  // The first field of this name.
  std::optional<std::string> get(std::string_view name) const;
  std::string value_or(std::string_view name, std::string_view fallback) const;
  // Every field of this name, in order.
  std::vector<std::string> get_all(std::string_view name) const;

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

  static bool names_equal(std::string_view a, std::string_view b);
  // Whether `add` accepts this field.
  static bool is_valid_field(std::string_view name, std::string_view value);

 private:
  std::vector<Field> fields_;
};

}  // namespace kovra

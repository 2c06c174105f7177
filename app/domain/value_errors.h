#pragma once
// Errors raised by record and wrapper checks. They are never shown to the user:
// callers that build records from outside data turn them into their own errors.

#include <stdexcept>
#include <string>

namespace kovra {

// A value refused when a record, wrapper or enumeration member is built.
class InvalidValue : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An operation used on a value that does not allow it.
class TypeMisuse : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace kovra

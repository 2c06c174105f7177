#pragma once
// Wrappers that keep secrets out of every text form. A wrapper checks its
// text when built, hands it out only through reveal(), and wipes its buffer
// when destroyed.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kovra {

class SensitiveValue {
 public:
  // Refuses with InvalidValue: an empty text, or more than 16384 characters.
  explicit SensitiveValue(std::string value);
  SensitiveValue(const SensitiveValue&) = default;
  SensitiveValue(SensitiveValue&&) noexcept = default;
  virtual ~SensitiveValue();

  // The wrapped text, unchanged; the only way to read it.
  const std::string& reveal() const { return value_; }

  // Diagnostic form: the kind's name followed by "(<redacted>)".
  std::string repr() const { return std::string(kind_name()) + "(<redacted>)"; }
  // Plain-text conversion: "<redacted>". A kind may refuse it (see
  // WebSessionTicket), also when reached through a base reference.
  std::string str() const { return plain_text(); }

  virtual std::string_view kind_name() const { return "SensitiveValue"; }

  // Equal only when of the same kind and holding the same text.
  bool operator==(const SensitiveValue& other) const;
  std::size_t hash() const { return std::hash<std::string>{}(value_); }

 protected:
  virtual std::string plain_text() const { return "<redacted>"; }

  // Assignment replaces a value of the same kind only (each kind's own
  // assignment calls these), and wipes the text it replaces.
  SensitiveValue& operator=(const SensitiveValue& other);
  SensitiveValue& operator=(SensitiveValue&& other) noexcept;

 private:
  std::string value_;
};

// The device identity: exactly 64 lower-case hexadecimal digits.
class MachineDigest final : public SensitiveValue {
 public:
  explicit MachineDigest(std::string value);
  std::string_view kind_name() const override { return "MachineDigest"; }
};

// The signed-in session token.
class SessionCredential final : public SensitiveValue {
 public:
  explicit SessionCredential(std::string value) : SensitiveValue(std::move(value)) {}
  std::string_view kind_name() const override { return "SessionCredential"; }
};

// Opaque handle of one downloadable candidate, or a task's recovery ticket.
class TransferTicket final : public SensitiveValue {
 public:
  explicit TransferTicket(std::string value) : SensitiveValue(std::move(value)) {}
  std::string_view kind_name() const override { return "TransferTicket"; }
};

// The capability inside a relay grant: at most 8192 of [A-Za-z0-9._-].
class RelayToken final : public SensitiveValue {
 public:
  explicit RelayToken(std::string value);
  std::string_view kind_name() const override { return "RelayToken"; }
};

// One-time ticket that opens the account's web pages: 16 to 8192 of
// [A-Za-z0-9._-]. It has no plain-text conversion: str() on a ticket fails
// to compile, and through a SensitiveValue reference it raises TypeMisuse;
// read it through reveal().
class WebSessionTicket final : public SensitiveValue {
 public:
  explicit WebSessionTicket(std::string value);
  std::string_view kind_name() const override { return "WebSessionTicket"; }
  std::string str() const = delete;

 protected:
  std::string plain_text() const override;
};

// Proof of one analysis, needed to release it.
class AnalysisReceipt final : public SensitiveValue {
 public:
  explicit AnalysisReceipt(std::string value) : SensitiveValue(std::move(value)) {}
  std::string_view kind_name() const override { return "AnalysisReceipt"; }
};

}  // namespace kovra

template <typename T>
  requires std::is_base_of_v<kovra::SensitiveValue, T>
struct std::hash<T> {
  std::size_t operator()(const T& value) const noexcept { return value.hash(); }
};

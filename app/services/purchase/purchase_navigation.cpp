/*
 * Splits addresses into strict HTTPS parts, decodes query and fragment fields, and answers the
 * purchase window's allow-list questions from them. https_parts is the gate every judgement passes
 * first, and any refusal there means "not allowed". fields decodes form-encoded text for the plan,
 * checkout, gateway and client-session checks, wiping what it decoded when it gives up.
 * session_fingerprint reduces a client-session address to the SHA-256 digest of its ticket, so the
 * ticket itself never leaves the call.
 */
#include "app/services/purchase/purchase_navigation.h"

#include <QString>
#include <algorithm>

#include "app/domain/bytes.h"
#include "app/domain/digest.h"
#include "app/domain/errors.h"
#include "app/domain/secrets.h"
#include "app/domain/text.h"

namespace kovra::purchase {
namespace {

constexpr std::string_view CHECKOUT_PAGE = "/checkout";
// Web-host pages allowed by path alone, with any query but no fragment.
constexpr std::array<std::string_view, 4> OPEN_PAGES{"/payment/success", "/privacy", "/disclaimer", "/terms"};
// Counts the whole plan, the product name and "_" included.
constexpr std::size_t MAX_PLAN_LENGTH = 128;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// URL scheme syntax: a letter, then letters, digits, "+", "-" or "."; any such scheme passes here
// and the caller keeps only "https".
bool is_scheme(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// A port written in ASCII digits with a value up to 65535.
std::optional<int> port_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    // The bound is checked after each digit, so a long run of digits never overflows; "0443" reads
    // as 443.
    value = value * 10 + (c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<int>(value);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" as a space, then %XX as that byte; the bytes read as UTF-8 with every
// invalid sequence replaced by U+FFFD.
std::string form_decoded(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Valid UTF-8 returns as decoded; otherwise Qt's decoding substitutes U+FFFD and the raw bytes
  // are wiped.
  if (text::is_valid_utf8(bytes)) return bytes;
  std::string decoded = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
  wipe(bytes);
  return decoded;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool is_plan(std::string_view plan) {
  // The plan must start with the product name directly followed by "_", then use only letters,
  // digits, "_" and "-".
  if (!plan.starts_with(PRODUCT) || plan.size() <= PRODUCT.size() || plan[PRODUCT.size()] != '_') return false;
  if (plan.size() > MAX_PLAN_LENGTH) return false;
  return std::all_of(plan.begin(), plan.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-'; });
}

// Clears the decoded copy of a ticket before the mapping goes away.
struct FieldsWiper {
  // A reference: the wiper must end before the mapping it names.
  Fields& fields;
  ~FieldsWiper() {
    for (auto& [name, value] : fields) wipe(value);
  }
};

}  // namespace

std::optional<HttpsParts> https_parts(std::string_view value) {
  // The length limit comes first, so an over-long address is refused before any scan.
  if (value.empty() || value.size() > MAX_ADDRESS_LENGTH) return std::nullopt;
  // Printable ASCII only, so spaces and controls are refused; a backslash is refused because
  // browsers may read it as "/".
  const bool visible_ascii =
      std::all_of(value.begin(), value.end(), [](char c) { return c >= 33 && c <= 126 && c != '\\'; });
  if (!visible_ascii) return std::nullopt;

  HttpsParts parts;
  std::string_view rest = value;
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || !is_scheme(rest.substr(0, colon))) return std::nullopt;
  parts.scheme = text::ascii_lower(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  if (parts.scheme != "https" || !rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // Brackets would mean an IPv6 literal host, which is never allowed.
  if (authority.find_first_of("[]") != std::string_view::npos) return std::nullopt;

  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  parts.path = std::string(rest);

  // Any "@" names a user, even an empty one.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  // Only the first colon splits: "h:443:1" leaves port text "443:1", which port_number refuses.
  const std::size_t port_colon = authority.find(':');
  parts.host = text::ascii_lower(authority.substr(0, port_colon));
  if (parts.host.empty()) return std::nullopt;
  if (port_colon != std::string_view::npos) {
    const std::string_view port_text = authority.substr(port_colon + 1);
    // An empty port ("h:") passes here but fails the authority check below, as "h:" is neither "h"
    // nor "h:443".
    if (!port_text.empty()) {
      parts.port = port_number(port_text);
      if (!parts.port || *parts.port != 443) return std::nullopt;
    }
  }
  // The authority as written: the lower-case host, alone or with ":443".
  if (authority != parts.host && authority != parts.host + ":443") return std::nullopt;
  parts.authority = std::string(authority);
  return parts;
}

std::optional<Fields> fields(std::string_view value, std::size_t maximum) {
  Fields result;
  // Checked before the count, so an empty text is the empty mapping for any maximum.
  if (value.empty()) return result;
  // Fields are counted as "&" plus one ("a=1&b=2" gives 2), before any decoding, so an oversized
  // text costs one scan.
  const auto count = static_cast<std::size_t>(std::count(value.begin(), value.end(), '&')) + 1;
  if (count > maximum) return std::nullopt;
  std::size_t start = 0;
  // "<=" lets a trailing "&" yield a final empty piece, which lacks "=" and fails: "a=1&" is
  // refused.
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find('&', start), value.size());
    const std::string_view piece = value.substr(start, end - start);
    // Only the first "=" splits: "a=b=c" gives name "a" and value "b=c".
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      FieldsWiper wiper{result};
      return std::nullopt;
    }
    std::string name = form_decoded(piece.substr(0, equals));
    // Names are compared decoded, so "a" and "%61" count as a repeat.
    if (result.contains(name)) {
      FieldsWiper wiper{result};
      return std::nullopt;
    }
    result.emplace(std::move(name), form_decoded(piece.substr(equals + 1)));
    start = end + 1;
  }
  return result;
}

std::optional<std::string> session_fingerprint(std::string_view value) {
  const auto parts = https_parts(value);
  if (!parts || parts->host != WEB_HOST || parts->path != CLIENT_SESSION_PAGE) return std::nullopt;
  // The ticket must come in the fragment; any query refuses the address.
  if (!parts->query.empty() || parts->fragment.empty()) return std::nullopt;
  // A maximum of 2 refuses a third field before anything is decoded.
  auto mapping = fields(parts->fragment, 2);
  if (!mapping) return std::nullopt;
  FieldsWiper wiper{*mapping};
  const auto next = mapping->find("next");
  const auto ticket = mapping->find("client_ticket");
  if (mapping->size() != 2 || next == mapping->end() || ticket == mapping->end()) return std::nullopt;
  if (next->second != SUBSCRIPTION_URL) return std::nullopt;
  try {
    // The ticket type screens the value; the InvalidValue it throws becomes nothing.
    const WebSessionTicket checked(ticket->second);
    return sha256_hex(checked.reveal());
  } catch (const InvalidValue&) {
    return std::nullopt;
  }
}

bool allowed_navigation(std::string_view value) {
  const auto parts = https_parts(value);
  if (!parts) return false;
  // Any query passes at this level; the page-pay method check is authorized_navigation's.
  if (parts->host == GATEWAY_HOST) return parts->path == GATEWAY_PATH && parts->fragment.empty();
  // Any cashier path, query or fragment; the payment-started condition is added by the callers.
  if (is_cashier_host(parts->host)) return true;
  if (parts->host != WEB_HOST || !parts->fragment.empty()) return false;
  if (parts->path == PLAN_PAGE) {
    // The bare plan page is allowed so callers can send it back to SUBSCRIPTION_URL.
    if (parts->query.empty()) return true;
    const auto mapping = fields(parts->query, 1);
    // A maximum of 1 refuses "product=x&y=z" outright.
    return mapping && mapping->size() == 1 && mapping->contains("product") && mapping->at("product") == PRODUCT;
  }
  if (parts->path == CHECKOUT_PAGE) {
    // Checkout without a query gives the empty mapping, whose size 0 refuses it.
    const auto mapping = fields(parts->query, 1);
    return mapping && mapping->size() == 1 && mapping->contains("plan") && is_plan(mapping->at("plan"));
  }
  return contains(OPEN_PAGES, parts->path);
}

bool request_allowed(std::string_view value, bool image, bool payment_started) {
  if (const auto parts = https_parts(value)) {
    const std::string_view host = parts->host;
    // The web host, the gateway host and the resource hosts pass with any path.
    if (host == WEB_HOST || host == GATEWAY_HOST || contains(PAYMENT_RESOURCES, host)) return true;
    if (payment_started && is_cashier_host(host)) return true;
  }
  // Addresses that fail the split, such as "data:" ones, get here too; only image requests up to
  // MAX_INLINE_IMAGE_LENGTH characters pass.
  return image && value.starts_with("data:image/") && value.size() <= MAX_INLINE_IMAGE_LENGTH;
}

bool is_cashier_host(std::string_view host) { return contains(CASHIER_HOSTS, host); }

bool is_bare_plan_page(const HttpsParts& parts) {
  // The fragment is not looked at; the window's callers have already refused one on the web host.
  return parts.host == WEB_HOST && parts.path == PLAN_PAGE && parts.query.empty();
}

}  // namespace kovra::purchase

#include "app/services/account/web_session_link.h"

#include "app/domain/errors.h"

namespace kovra {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string normalised_page(std::string_view web_host, std::string_view path, std::string_view query) {
  std::string page = "https://";
  page.append(web_host).append(path);
  if (!query.empty()) page.append("?").append(query);
  return page;
}

// Form encoding, written straight into `out` so that no other copy of a
// secret value is made: unreserved bytes stay, a space becomes "+", every
// other byte becomes "%" and two upper-case hexadecimal digits.
void append_form_encoded(std::string& out, std::string_view value) {
  static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  for (const char byte : value) {
    const auto c = static_cast<unsigned char>(byte);
    if (is_unreserved(c)) {
      out.push_back(byte);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(HEX_DIGITS[c >> 4]);
      out.push_back(HEX_DIGITS[c & 0x0F]);
    }
  }
}

}  // namespace

std::string validated_web_target(std::string_view target, std::string_view web_host) {
  // An accepted target must equal the normalised form of its own page, with
  // or without ":443", and there are only four pages: comparing with their
  // forms refuses every other text without parsing outside input at all.
  const std::string explicit_port_host = std::string(web_host) + ":443";
  for (const std::string_view path : ALLOWED_WEB_PATHS) {
    for (const std::string_view query : {std::string_view(), SUBSCRIPTION_QUERY}) {
      if (!query.empty() && path != SUBSCRIPTION_PATH) continue;
      if (target == normalised_page(web_host, path, query) ||
          target == normalised_page(explicit_port_host, path, query)) {
        return normalised_page(web_host, path, query);
      }
    }
  }
  throw ProtocolError();
}

std::string client_session_url(std::string_view web_host, std::string_view next, const WebSessionTicket& ticket) {
  std::string url;
  // Room for the worst case up front: the ticket is written once and never
  // left behind in a buffer given up by a reallocation.
  url.reserve(64 + web_host.size() + 3 * (next.size() + ticket.reveal().size()));
  url.append("https://").append(web_host).append(CLIENT_SESSION_PATH);
  url.append("#next=");
  append_form_encoded(url, next);
  url.append("&client_ticket=");
  append_form_encoded(url, ticket.reveal());
  return url;
}

}  // namespace kovra

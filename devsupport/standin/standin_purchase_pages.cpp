/*
 * Answers the purchase window's pages by dispatching on the request's Host header and path: the
 * gateway host gets only the gateway redirect, the first cashier host only the cashier page, and
 * any other host a fixed set of GET pages. Each HTML page goes through html_answer, which wraps an
 * escaped title and a ready-made body in one shared frame marked no-store. An order number travels
 * from the gateway's query through the cashier link to the result page and the receipt.
 * trade_number rechecks it at each step and puts a fresh random token in place of anything
 * malformed.
 */
#include "devsupport/standin/standin_purchase_pages.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "app/services/purchase/purchase_navigation.h"
#include "devsupport/standin/standin_text.h"

namespace kovra::devsupport::standin {
namespace {

using purchase::CASHIER_HOSTS;
using purchase::GATEWAY_HOST;

// Path of the cashier page on the first cashier host; the gateway's redirect builds its Location
// from it and purchase_page answers it only there, so both uses change together.
constexpr std::string_view CASHIER_PATH = "/standin/cashier";

// Replaces the five HTML-special characters with entities, so request text can sit in element
// content or in a double- or single-quoted attribute; every other byte passes unchanged, so
// multi-byte UTF-8 survives. For example a<b"c becomes a&lt;b&quot;c.
std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Only the title is escaped here; `body` is inserted as given, so each caller escapes any request
// text it places there. no-store keeps the browser from caching pages whose content depends on the
// query.
ServerResponse html_answer(int status, std::string_view title, std::string_view body) {
  ServerResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
  response.body = "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + html_escaped(title) +
                  "</title><style>"
                  "body{font-family:sans-serif;background:#F4F6FB;color:#263247;margin:32px}"
                  "main{background:white;border:1px solid #DCE3EE;border-radius:12px;padding:24px;max-width:640px}"
                  "a.action,button{display:inline-block;background:#4F46E5;color:white;border:none;border-radius:7px;"
                  "padding:10px 18px;text-decoration:none;font-size:15px;cursor:pointer;margin:6px 0}"
                  "footer{margin-top:24px;font-size:13px}footer a{margin-right:12px;color:#52647A}"
                  "</style></head><body><main>" +
                  std::string(body) + "</main></body></html>\n";
  return response;
}

// The host a request names, without its port, in lower case.
std::string request_host(const ServerRequest& request) {
  std::string host = request.header("Host");
  // Drops the text from the last ':' on, the port; a Host containing ']' is left unsplit, since
  // its colons may belong to an IPv6 literal.
  if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
    host.resize(colon);
  }
  // Host names compare without regard to case, so the header is folded to lower case before
  // purchase_page compares it with the provider's host names.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

std::string query_of(const ServerRequest& request) {
  const auto question = request.target.find('?');
  return question == std::string::npos ? std::string() : request.target.substr(question + 1);
}

// Parses the whole query with purchase::fields on every call; a query it rejects and an absent
// name both yield empty text, so a caller cannot tell them apart.
std::string field(const ServerRequest& request, const std::string& name) {
  const auto fields = purchase::fields(query_of(request), 64);
  if (!fields) return {};
  const auto found = fields->find(name);
  return found == fields->end() ? std::string() : found->second;
}

// An order number as the pages pass it on: letters, digits, "_" and "-".
std::string trade_number(const ServerRequest& request) {
  std::string number = field(request, "out_trade_no");
  // A number that is empty, longer than 64 characters or holds any character other than letters,
  // digits, '_' and '-' is never echoed; a fresh random_token is used instead. This lets the pages
  // place the number unescaped in links and HTML. For example out_trade_no=T_1-a passes as it is,
  // while a<b yields a new token.
  const bool plain = !number.empty() && number.size() <= 64 &&
                     std::all_of(number.begin(), number.end(),
                                 [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
  return plain ? number : random_token("T", 12);
}

// Footer linking the three legal pages that purchase_page serves on the web host; the plan,
// checkout, result and legal pages append it.
const char* const LEGAL_LINKS =
    "<footer><a href=\"/terms\">服务条款</a><a href=\"/privacy\">隐私政策</a>"
    "<a href=\"/disclaimer\">免责声明</a></footer>";

// The client-session page takes the ticket out of the address at once and
// opens the page it names on this host.
ServerResponse client_session_page() {
  // The script reads name=value pairs from the URL fragment, decoding '+' as a space and skipping
  // pieces that fail to decode. It then strips the fragment from the address bar with replaceState
  // before acting. It navigates only when client_ticket is present and `next` parses as an https
  // URL on this same hostname; any other case shows an error message. The browser does not send a
  // fragment with its request, so the ticket never reaches this server.
  return html_answer(200, "正在登录",
                     "<p id=\"status\">正在打开账户页面…</p><script>\n"
                     "(function () {\n"
                     "  var fields = {};\n"
                     "  location.hash.replace(/^#/, '').split('&').forEach(function (piece) {\n"
                     "    var at = piece.indexOf('=');\n"
                     "    if (at < 0) return;\n"
                     "    var decode = function (text) { return decodeURIComponent(text.replace(/\\+/g, ' ')); };\n"
                     "    try { fields[decode(piece.slice(0, at))] = decode(piece.slice(at + 1)); } catch (e) {}\n"
                     "  });\n"
                     "  history.replaceState(null, '', location.pathname);\n"
                     "  var target = null;\n"
                     "  try { target = new URL(fields.next || ''); } catch (e) {}\n"
                     "  if (fields.client_ticket && target && target.protocol === 'https:' &&\n"
                     "      target.hostname === location.hostname) {\n"
                     "    location.replace(target.href);\n"
                     "  } else {\n"
                     "    document.getElementById('status').textContent = '登录链接无效，请回到软件重新打开。';\n"
                     "  }\n"
                     "})();\n"
                     "</script>");
}

// Offers two plans whose links go to /checkout with plan set to purchase::PRODUCT joined by '_' to
// month or year; the product field is only displayed, escaped, with a placeholder when it is
// empty.
ServerResponse plan_page(const ServerRequest& request) {
  const std::string product = field(request, "product");
  std::string body = "<h1>选择套餐</h1><p>产品：" + html_escaped(product.empty() ? "未指定" : product) + "</p>";
  for (const auto& [plan, caption] :
       std::array<std::pair<const char*, const char*>, 2>{{{"month", "月度会员 ¥18"}, {"year", "年度会员 ¥168"}}}) {
    body += "<p><a class=\"action\" id=\"plan-" + std::string(plan) +
            "\" href=\"/checkout?plan=" + std::string(purchase::PRODUCT) + "_" + plan + "\">" + caption + "</a></p>";
  }
  return html_answer(200, "选择套餐", body + LEGAL_LINKS);
}

// Draws a new order number on every load and posts the form to the gateway host with method and
// out_trade_no in the query. The gateway reads only the query, so the biz_content member of the
// form body does not steer it. The plan text is echoed escaped and is not checked.
ServerResponse checkout_page(const ServerRequest& request) {
  const std::string plan = field(request, "plan");
  const std::string number = random_token("T", 12);
  const std::string action = "https://" + std::string(GATEWAY_HOST) +
                             "/gateway.do?charset=utf-8&method=" + std::string(purchase::PAGE_PAY_METHOD) +
                             "&out_trade_no=" + number;
  return html_answer(
      200, "确认订单",
      "<h1>确认订单</h1><p>套餐：" + html_escaped(plan) + "</p><p>订单号：" + number +
          "</p><form id=\"pay\" method=\"post\" action=\"" + html_escaped(action) +
          "\"><input type=\"hidden\" name=\"biz_content\" value=\"" +
          html_escaped("{\"out_trade_no\":\"" + number + "\",\"product_code\":\"FAST_INSTANT_TRADE_PAY\"}") +
          "\"><button id=\"pay-button\" type=\"submit\">去支付</button></form>" + LEGAL_LINKS);
}

// The number has passed trade_number, so it goes into the receipt link unescaped; a malformed
// number is replaced by a new one, which then differs from the one the cashier showed.
ServerResponse payment_result_page(const ServerRequest& request) {
  const std::string number = trade_number(request);
  return html_answer(200, "支付成功",
                     "<h1>支付成功</h1><p>订单号：" + number +
                         "</p><p>请回到软件，点击“我已完成支付，刷新权益”。</p>"
                         "<p><a id=\"receipt\" href=\"/payment/receipt?out_trade_no=" +
                         number + "\" download>下载收据</a></p><p><a href=\"" + "/user/subscription?product=" +
                         std::string(purchase::PRODUCT) + "\">返回套餐</a></p>" + LEGAL_LINKS);
}

ServerResponse receipt(const ServerRequest& request) {
  ServerResponse response;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                      {"Content-Disposition", "attachment; filename=\"receipt.txt\""}};
  // No status is set, so the answer carries ServerResponse's default; Content-Disposition makes
  // browsers save the text as receipt.txt.
  response.body = "Kovra 本地演示服务收据\n订单号：" + trade_number(request) + "\n";
  return response;
}

// A resource behind HTTP authentication, which the purchase window must
// decline without asking anyone or sending anything.
ServerResponse protected_resource() {
  // Nothing here checks credentials: every request gets the same 401 with a Basic challenge.
  ServerResponse response;
  response.status = 401;
  response.headers = {{"WWW-Authenticate", "Basic realm=\"Kovra\""}, {"Content-Type", "text/plain; charset=utf-8"}};
  response.body = "需要登录\n";
  return response;
}

// `title` is inserted unescaped; the callers pass only fixed titles.
ServerResponse legal_page(std::string_view title) {
  return html_answer(
      200, title,
      "<h1>" + std::string(title) + "</h1><p>这是本地演示服务的" + std::string(title) + "页面。</p>" + LEGAL_LINKS);
}

// The gateway starts a page payment and sends the browser on to the cashier.
ServerResponse gateway(const ServerRequest& request) {
  // The method is read from the query alone, never from a POST's form body, so the checkout form's
  // action address must carry it; any other value gets a 400 page.
  if (field(request, "method") != purchase::PAGE_PAY_METHOD) {
    return html_answer(400, "支付请求无效", "<h1>支付请求无效</h1>");
  }
  ServerResponse response;
  response.status = 302;
  // The redirect always names the first cashier host over https and carries the rechecked order
  // number; no-store keeps the 302 out of caches.
  response.headers = {{"Location", "https://" + std::string(CASHIER_HOSTS[0]) + std::string(CASHIER_PATH) +
                                       "?out_trade_no=" + trade_number(request)},
                      {"Cache-Control", "no-store"}};
  return response;
}

// The confirm link leads back to /payment/success on `web_host`, so the browser returns from the
// provider's host to the web pages; the whole address is escaped for the attribute.
ServerResponse cashier(const ServerRequest& request, std::string_view web_host) {
  const std::string number = trade_number(request);
  return html_answer(200, "模拟收银台",
                     "<h1>模拟收银台</h1><p>订单号：" + number +
                         "</p><p><a class=\"action\" id=\"confirm-pay\" href=\"" +
                         html_escaped("https://" + std::string(web_host) + "/payment/success?out_trade_no=" + number) +
                         "\">确认付款</a></p>");
}

}  // namespace

std::optional<ServerResponse> purchase_page(const ServerRequest& request, const std::string& path,
                                            std::string_view web_host) {
  // The two provider hosts are checked first and answer only their one path and method, so web
  // paths such as /checkout are never served under those names. Every other host takes GET alone,
  // and an unknown path or method yields nullopt.
  const std::string host = request_host(request);
  if (host == GATEWAY_HOST) {
    if (path == purchase::GATEWAY_PATH && (request.method == "GET" || request.method == "POST"))
      return gateway(request);
    return std::nullopt;
  }
  if (host == CASHIER_HOSTS[0]) {
    if (path == CASHIER_PATH && request.method == "GET") return cashier(request, web_host);
    return std::nullopt;
  }
  if (request.method != "GET") return std::nullopt;
  if (path == purchase::CLIENT_SESSION_PAGE) return client_session_page();
  if (path == purchase::PLAN_PAGE) return plan_page(request);
  if (path == "/checkout") return checkout_page(request);
  if (path == "/payment/success") return payment_result_page(request);
  if (path == "/payment/receipt") return receipt(request);
  if (path == PROTECTED_PATH) return protected_resource();
  if (path == "/terms") return legal_page("服务条款");
  if (path == "/privacy") return legal_page("隐私政策");
  if (path == "/disclaimer") return legal_page("免责声明");
  return std::nullopt;
}

}  // namespace kovra::devsupport::standin

/*
 * Serves a fixed set of HTML pages and JSON answers over TLS for the web-view tests, with one
 * process-wide site object created by start, reached by get and destroyed by stop. The constructor
 * prepares a home folder that trusts the test CA, then starts a TLS server with a certificate for
 * the site's hosts whose handler is answer. It then maps the site's hosts to that server's port
 * and the media hosts to the media server's port. answer records each request under mutex_ and
 * picks a reply from the Host header, with its port stripped, and the request target. Anything it
 * does not recognise gets a 404.
 */
#include "tests/product_browser/product_site.h"

#include <stdexcept>
#include <utility>

#include "app/domain/json.h"
#include "tests/product/media_server.h"
#include "tests/support/product_pages.h"
#include "devsupport/web_view_home.h"

namespace kovra::testing {
namespace {

// Both names share one certificate and one server port; answer tells them apart only by the Host
// header.
const std::vector<std::string> SITE_HOSTS{"haohuo.jinritemai.com", "www.douyin.com"};

// A function-local static holds the single instance; start, stop and get all reach it through
// here.
std::unique_ptr<ProductSite>& instance() {
  static std::unique_ptr<ProductSite> site;
  return site;
}

// no-store keeps the engine from answering repeated loads from its cache, so each load reaches
// answer again.
ServerResponse html(std::string body) {
  return ServerResponse{.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
                        .body = std::move(body)};
}

ServerResponse json_answer(const Json& body) {
  return ServerResponse{.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                        .body = json::write_compact(body)};
}

// The product page: its product data by fetch, its detail pictures by
// XMLHttpRequest, and a picture of the media host that sets a cookie.
std::string product_page_html(const std::string& id) {
  // The id is pasted unescaped into both URLs, and the title path read from the reply must match
  // the shape that product_answer builds.
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>商品详情</title></head><body>
<h1 id="title">加载中</h1>
<img src="https://p3.douyinpic.com/cookie.gif" width="1" height="1" alt="">
<script>
fetch('/api/product/h5?id=)" +
         id + R"(').then(function (r) { return r.json(); }).then(function (d) {
  document.getElementById('title').textContent = d.promotion_h5.basic_info_data.title_info.title;
});
var request = new XMLHttpRequest();
request.open('GET', '/aweme/v2/shop/promotion/pack/detail/?product_id=)" +
         id + R"(');
request.send();
</script></body></html>)";
}

// A product page behind the platform's security verification.
const char* VERIFICATION_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>验证</title></head><body>
<div id="captcha_container" style="width:300px;height:200px">请完成安全验证</div>
</body></html>)";

// A page that tries to leave the platform, download a file and ask for
// permissions, when the test runs its functions.
const char* ACTIONS_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>操作</title></head><body>
<a id="file" href="/file.bin" download="file.bin">下载</a>
<script>
window.results = {};
function askPermissions() {
  navigator.geolocation.getCurrentPosition(
    function () { window.results.geolocation = 'granted'; },
    function (error) { window.results.geolocation = 'error ' + error.code; });
  Notification.requestPermission().then(function (answer) { window.results.notifications = answer; });
  navigator.mediaDevices.getUserMedia({ audio: true }).then(
    function () { window.results.microphone = 'granted'; },
    function (error) { window.results.microphone = error.name; });
}
</script></body></html>)";

// A page against its capture: every answer the host read through the
// page's own JSON.stringify or String would be 30 M characters, a script
// dialog comes again after every answer, and leaving asks first.
const char* HOSTILE_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>恶意商品</title></head><body>
<h1>恶意商品</h1>
<script>
var huge = 'x'.repeat(30000000);
JSON.stringify = function () { return huge; };
String = function () { return huge; };
window.dialogs = [];
alert('第一次');
window.dialogs.push('alert');
window.dialogs.push('confirm ' + confirm('确定？'));
window.dialogs.push('prompt ' + prompt('名字', '默认'));
setInterval(function () { alert('again'); }, 50);
window.addEventListener('beforeunload', function (event) {
  event.preventDefault();
  event.returnValue = '';
});
</script></body></html>)";

// A page that fetches one answer of LARGE_ANSWER_OBJECTS small objects.
std::string large_answer_page_html() {
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>大量数据</title></head><body>
<h1>大量数据</h1>
<script>
fetch(')" + LARGE_ANSWER_PATH + R"(').then(function (r) { return r.json(); }).then(function (d) {
  window.answered = d.length;
});
</script></body></html>)";
}

// [{"i":0},{"i":1},...]: about 12 bytes an object.
const std::string& large_answer() {
  // The body is built on the first call and kept for the rest of the process; for three objects it
  // would be [{"i":0},{"i":1},{"i":2}].
  static const std::string body = [] {
    std::string text = "[";
    for (int i = 0; i < LARGE_ANSWER_OBJECTS; ++i) {
      // The comma goes before every object except the first, so there is no trailing comma.
      if (i > 0) text += ',';
      text += "{\"i\":" + std::to_string(i) + "}";
    }
    return text + "]";
  }();
  return body;
}

const char* MAIN_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>抖音</title></head><body>
<p>抖音</p></body></html>)";

}  // namespace

ProductSite::ProductSite() {
  // The home folder and its CA trust must exist before the engine starts, since the engine reads
  // them at startup.
  devsupport::make_web_view_home(home_.path(), test_pki().ca_bundle());

  // Being static, the certificate is issued once per process, and a site that is stopped and
  // started again reuses the same files.
  static const devsupport::ServerCredentialFiles credential = test_pki().issue("product-site", SITE_HOSTS);
  TlsServerOptions options = localhost_server_options();
  options.certificate_file = credential.certificate;
  options.private_key_file = credential.private_key;
  // The handler captures this. server_ is declared last, so it is destroyed first, before
  // requests_ and mutex_, which answer uses.
  server_ = std::make_unique<TlsTestServer>(options, [this](const ServerRequest& request) { return answer(request); });

  std::vector<std::pair<std::string, std::uint16_t>> hosts;
  for (const std::string& host : SITE_HOSTS) hosts.emplace_back(host, server_->port());
  const std::uint16_t media_port = product::testing::media_server().options().network.media_port.value();
  for (const std::string& host : product::testing::MEDIA_TEST_HOSTS) hosts.emplace_back(host, media_port);
  // Site hosts and media hosts go to the engine in a single mapping.
  devsupport::map_web_view_hosts(hosts);
}

void ProductSite::start() {
  // A repeated start is a no-op. The constructor is private, so the object is built with new
  // rather than make_unique.
  if (!instance()) instance().reset(new ProductSite());
}

// Destroys the server and removes the home folder; a later get throws until start runs again.
void ProductSite::stop() { instance().reset(); }

ProductSite& ProductSite::get() {
  if (!instance()) throw std::logic_error("the product site was not started");
  return *instance();
}

std::vector<ServerRequest> ProductSite::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can inspect it while the server goes on appending.
  return requests_;
}

void ProductSite::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

ServerResponse ProductSite::answer(const ServerRequest& request) {
  {
    std::lock_guard lock(mutex_);
    // Every request is recorded before dispatch, so requests that end in a 404 appear in the list
    // too.
    requests_.push_back(request);
  }
  // With a host of "name:8443" this yields "name"; without a colon, find returns npos and substr
  // keeps the whole header.
  const std::string host = request.header("Host").substr(0, request.header("Host").find(':'));
  const std::string& target = request.target;
  // Returns what follows the prefix, or an empty string if the target lacks it;
  // "/api/product/h5?id=" followed by an id gives just that id.
  const auto product_of = [&](const std::string& prefix) -> std::string {
    return target.starts_with(prefix) ? target.substr(prefix.size()) : std::string();
  };

  if (host == "www.douyin.com") {
    if (target == "/") return html(MAIN_PAGE);
    if (product_of("/aweme/v1/web/ecom/product/sku/?product_id=") == PRODUCT_ID) {
      return json_answer(sku_answer({{"红色", MEDIA + "/sku-red.jpeg"}}));
    }
    // The remainder must be the id followed by exactly these paging parameters, so any other
    // cursor or count falls through to 404.
    if (product_of("/aweme/v1/web/ecom/product/comment/?product_id=") == PRODUCT_ID + "&cursor=0&count=20") {
      return json_answer(comments_answer({{"质量很好", {MEDIA + "/review-1.jpeg"}}}));
    }
  } else if (host == "haohuo.jinritemai.com") {
    const std::string page = product_of("/ecommerce/trade/detail/index.html?id=");
    if (page == PRODUCT_ID) return html(product_page_html(PRODUCT_ID));
    if (page == VERIFICATION_PRODUCT_ID) return html(VERIFICATION_PAGE);
    if (page == ACTIONS_PRODUCT_ID) return html(ACTIONS_PAGE);
    if (page == HOSTILE_PRODUCT_ID) return html(HOSTILE_PAGE);
    if (page == LARGE_ANSWER_PRODUCT_ID) return html(large_answer_page_html());
    // The large body is the cached string sent as is, not passed through json_answer.
    if (target == LARGE_ANSWER_PATH) {
      return ServerResponse{.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                            .body = large_answer()};
    }
    if (product_of("/api/product/h5?id=") == PRODUCT_ID) {
      return json_answer(product_answer({MEDIA + "/main-1.jpeg", MEDIA + "/main-2.jpeg"}));
    }
    if (product_of("/aweme/v2/shop/promotion/pack/detail/?product_id=") == PRODUCT_ID) {
      return json_answer(detail_answer({MEDIA + "/detail-1.jpeg"}));
    }
    // The attachment disposition makes the engine treat the reply as a download of 4096 'f' bytes.
    if (target == "/file.bin") {
      return ServerResponse{.headers = {{"Content-Type", "application/octet-stream"},
                                        {"Content-Disposition", "attachment; filename=\"file.bin\""}},
                            .body = std::string(4096, 'f')};
    }
  }
  // Reached for any unknown host, or for a known host with a target it does not serve.
  return ServerResponse{.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = "not found"};
}

}  // namespace kovra::testing

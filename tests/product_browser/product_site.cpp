#include "tests/product_browser/product_site.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <stdexcept>

#include "app/domain/json.h"
#include "tests/product/media_server.h"
#include "tests/support/product_pages.h"

namespace kovra::testing {
namespace {

const std::vector<std::string> SITE_HOSTS{"haohuo.jinritemai.com", "www.douyin.com"};

std::unique_ptr<ProductSite>& instance() {
  static std::unique_ptr<ProductSite> site;
  return site;
}

void certutil(const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QStringLiteral("certutil"), arguments);
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    throw std::runtime_error("certutil failed (is libnss3-tools installed?): " + process.readAll().toStdString());
  }
}

// A new NSS database in `home` that trusts `ca_file` for servers.
void trust_in_nss(const std::filesystem::path& home, const std::filesystem::path& ca_file) {
  const std::filesystem::path database = home / ".pki" / "nssdb";
  std::filesystem::create_directories(database);
  const QString location = QStringLiteral("sql:") + QString::fromStdString(database.string());
  certutil({QStringLiteral("-N"), QStringLiteral("-d"), location, QStringLiteral("--empty-password")});
  certutil({QStringLiteral("-A"), QStringLiteral("-d"), location, QStringLiteral("-n"), QStringLiteral("kovra-test-ca"),
            QStringLiteral("-t"), QStringLiteral("C,,"), QStringLiteral("-i"),
            QString::fromStdString(ca_file.string())});
}

void set_folder(const char* name, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  qputenv(name, QByteArray::fromStdString(folder.string()));
}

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

const char* MAIN_PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>抖音</title></head><body>
<p>抖音</p></body></html>)";

}  // namespace

ProductSite::ProductSite() {
  trust_in_nss(home_.path(), test_pki().ca_bundle());
  set_folder("HOME", home_.path());
  set_folder("XDG_CONFIG_HOME", home_.path() / ".config");
  set_folder("XDG_CACHE_HOME", home_.path() / ".cache");
  set_folder("XDG_DATA_HOME", home_.path() / ".local" / "share");
  set_folder("XDG_RUNTIME_DIR", home_.path() / "runtime");
  std::filesystem::permissions(home_.path() / "runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);

  static const devsupport::ServerCredentialFiles credential = test_pki().issue("product-site", SITE_HOSTS);
  TlsServerOptions options = localhost_server_options();
  options.certificate_file = credential.certificate;
  options.private_key_file = credential.private_key;
  server_ = std::make_unique<TlsTestServer>(options, [this](const ServerRequest& request) { return answer(request); });

  std::string rules;
  for (const std::string& host : SITE_HOSTS)
    rules += "MAP " + host + " 127.0.0.1:" + std::to_string(server_->port()) + ", ";
  const std::uint16_t media_port = product::testing::media_server().options().network.media_port.value();
  for (const std::string& host : product::testing::MEDIA_TEST_HOSTS) {
    rules += "MAP " + host + " 127.0.0.1:" + std::to_string(media_port) + ", ";
  }
  rules += "MAP * ~NOTFOUND";
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const QByteArray& required : {QByteArray("--no-sandbox"), QByteArray("--disable-gpu")}) {
    if (!flags.split(' ').contains(required)) flags += " " + required;
  }
  // Quoted: the engine splits the variable at spaces.
  flags += " --host-resolver-rules=\"" + QByteArray::fromStdString(rules) + "\"";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

void ProductSite::start() {
  if (!instance()) instance().reset(new ProductSite());
}

void ProductSite::stop() { instance().reset(); }

ProductSite& ProductSite::get() {
  if (!instance()) throw std::logic_error("the product site was not started");
  return *instance();
}

std::vector<ServerRequest> ProductSite::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ProductSite::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

ServerResponse ProductSite::answer(const ServerRequest& request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const std::string host = request.header("Host").substr(0, request.header("Host").find(':'));
  const std::string& target = request.target;
  const auto product_of = [&](const std::string& prefix) -> std::string {
    return target.starts_with(prefix) ? target.substr(prefix.size()) : std::string();
  };

  if (host == "www.douyin.com") {
    if (target == "/") return html(MAIN_PAGE);
    if (product_of("/aweme/v1/web/ecom/product/sku/?product_id=") == PRODUCT_ID) {
      return json_answer(sku_answer({{"红色", MEDIA + "/sku-red.jpeg"}}));
    }
    if (product_of("/aweme/v1/web/ecom/product/comment/?product_id=") == PRODUCT_ID + "&cursor=0&count=20") {
      return json_answer(comments_answer({{"质量很好", {MEDIA + "/review-1.jpeg"}}}));
    }
  } else if (host == "haohuo.jinritemai.com") {
    const std::string page = product_of("/ecommerce/trade/detail/index.html?id=");
    if (page == PRODUCT_ID) return html(product_page_html(PRODUCT_ID));
    if (page == VERIFICATION_PRODUCT_ID) return html(VERIFICATION_PAGE);
    if (page == ACTIONS_PRODUCT_ID) return html(ACTIONS_PAGE);
    if (product_of("/api/product/h5?id=") == PRODUCT_ID) {
      return json_answer(product_answer({MEDIA + "/main-1.jpeg", MEDIA + "/main-2.jpeg"}));
    }
    if (product_of("/aweme/v2/shop/promotion/pack/detail/?product_id=") == PRODUCT_ID) {
      return json_answer(detail_answer({MEDIA + "/detail-1.jpeg"}));
    }
    if (target == "/file.bin") {
      return ServerResponse{.headers = {{"Content-Type", "application/octet-stream"},
                                        {"Content-Disposition", "attachment; filename=\"file.bin\""}},
                            .body = std::string(4096, 'f')};
    }
  }
  return ServerResponse{.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = "not found"};
}

}  // namespace kovra::testing

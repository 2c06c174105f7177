// kovra-product-probe [--objects N] [--seconds S] [--rounds R] [--history-tasks H]
//
// How long the window's UI thread can be kept waiting by the product tab
// while it reads large page answers and a large history, printed beside the
// same figures for a small page and an empty history, in one run. Runs the
// real capture browser (a web engine: needs a display, Xvfb will do) and
// collection controller against a local HTTPS stand-in of the product site,
// mapped in for this process only, with a test CA its own NSS database
// trusts. A thread of its own posts a ping to the UI thread every 2 ms; a
// ping's wait is the time from its post until the UI thread handled it.
//
// The page's product answer lists its two main pictures and then N small
// objects (N = 10 for the small page): every snapshot of the page holds
// them, and the engine walks the list when it looks for the product's media.
//
// Each capture runs S seconds on a capture clock running at twice the real
// speed (so its page ages reach 2 S seconds: at the default S = 14, the
// snapshots of page ages 12 to 27 s, all before a capture takes what it has
// as final), once with the page's default kinds (main, detail and SKU
// pictures: the page lacks detail pictures and SKU data, so every snapshot
// is checked before the web-product phase would start) and once with main
// pictures and videos (no video: every snapshot is handed over and the
// controller checks it and waits). Rounds alternate the small page and the
// large one after a warm-up capture that starts the web engine.
//
// The history figures: the UI thread's longest wait from building the
// controller over a history of H tasks until the page lists them.
//
// A probe, not a test: it prints figures and fails nothing.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/domain/json.h"
#include "app/services/product/product_collection_controller.h"
#include "app/services/product/product_collection_history.h"
#include "app/ui/product/product_browser.h"
#include "app/ui/product/product_collection_page.h"
#include "app/ui/product/product_collection_wiring.h"
#include "devsupport/test_certificates.h"
#include "devsupport/web_view_home.h"
#include "devsupport/tls_test_server.h"

namespace {

namespace fs = std::filesystem;
using kovra::Json;
using kovra::devsupport::ServerRequest;
using kovra::devsupport::ServerResponse;

const std::string PRODUCT_ID = "3600000000001";
const std::string MEDIA = "https://p3.douyinpic.com";
const std::vector<std::string> SITE_HOSTS{"haohuo.jinritemai.com", "www.douyin.com"};

struct Options {
  int objects = 160000;
  int seconds = 14;
  int rounds = 2;
  int history_tasks = 100000;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument("missing value of " + name);
    const int value = std::stoi(argv[++i]);
    if (name == "--objects") {
      options.objects = value;
    } else if (name == "--seconds") {
      options.seconds = value;
    } else if (name == "--rounds") {
      options.rounds = value;
    } else if (name == "--history-tasks") {
      options.history_tasks = value;
    } else {
      throw std::invalid_argument("unknown option " + name);
    }
  }
  return options;
}

// HOME and the XDG folders in `home`, whose NSS database trusts `ca`; the
// engine maps the site's names to the local server and every other name
// to nowhere. Before the application object exists.
void prepare_browser_environment(const fs::path& home, const fs::path& ca, std::uint16_t port) {
  kovra::devsupport::make_web_view_home(home, ca);
  std::vector<std::pair<std::string, std::uint16_t>> hosts;
  for (const std::string& host : SITE_HOSTS) hosts.emplace_back(host, port);
  kovra::devsupport::map_web_view_hosts(hosts);
}

std::string page_link(int objects) {
  return "https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=" + PRODUCT_ID +
         "&objects=" + std::to_string(objects);
}

// The product page: it fetches its product data, whose picture list holds
// two main pictures and then `objects` small objects (no video, no detail
// pictures, no SKU data).
std::string product_page(int objects) {
  return R"(<!doctype html><html><head><meta charset="utf-8"><title>商品详情</title></head><body>
<h1>商品</h1>
<script>
fetch('/api/product/h5?id=)" +
         PRODUCT_ID + "&objects=" + std::to_string(objects) + R"(').then(function (r) { return r.json(); });
</script></body></html>)";
}

std::string product_answer(int objects) {
  std::string pictures = "\"" + MEDIA + "/main-1.jpeg\",\"" + MEDIA + "/main-2.jpeg\"";
  for (int i = 0; i < objects; ++i) pictures += ",{\"i\":" + std::to_string(i) + "}";
  return R"({"status_code":0,"promotion_h5":{"basic_info_data":{"product_id":")" + PRODUCT_ID +
         R"(","title_info":{"title":"探针商品"}},"head_figure_data":{"media_list":[{"type":"image","content_list":[)" +
         pictures + "]}]}}}";
}

ServerResponse answer(const ServerRequest& request) {
  const auto typed = [](const char* type, std::string body) {
    return ServerResponse{.headers = {{"Content-Type", type}, {"Cache-Control", "no-store"}}, .body = std::move(body)};
  };
  const std::string host = request.header("Host").substr(0, request.header("Host").find(':'));
  const std::string& target = request.target;
  const auto after = [&](const std::string& prefix) -> std::optional<std::string> {
    if (!target.starts_with(prefix)) return std::nullopt;
    return target.substr(prefix.size());
  };
  if (host == "haohuo.jinritemai.com") {
    if (auto objects = after("/ecommerce/trade/detail/index.html?id=" + PRODUCT_ID + "&objects=")) {
      return typed("text/html; charset=utf-8", product_page(std::stoi(*objects)));
    }
    if (auto objects = after("/api/product/h5?id=" + PRODUCT_ID + "&objects=")) {
      return typed("application/json", product_answer(std::stoi(*objects)));
    }
  } else if (host == "www.douyin.com" && target == "/") {
    return typed("text/html; charset=utf-8", "<!doctype html><title>抖音</title><p>抖音</p>");
  }
  return ServerResponse{.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = "not found"};
}

// Posts a ping to the UI thread every 2 ms and keeps how long each waited.
class Pinger : public QObject {
 public:
  void start() {
    {
      std::lock_guard lock(mutex_);
      waits_ms_.clear();
      running_ = true;
    }
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (running_) {
        lock.unlock();
        const auto posted = std::chrono::steady_clock::now();
        QMetaObject::invokeMethod(
            this,
            [this, posted] {
              const double waited =
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - posted).count();
              std::lock_guard held(mutex_);
              waits_ms_.push_back(waited);
            },
            Qt::QueuedConnection);
        lock.lock();
        stopped_.wait_for(lock, std::chrono::milliseconds(2), [this] { return !running_; });
      }
    });
  }

  struct Figures {
    double longest = 0;
    double p99 = 0;
    int over_100ms = 0;
    std::size_t pings = 0;
  };

  // Stops posting, lets the pings already posted arrive, and sums them up.
  Figures stop() {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    stopped_.notify_all();
    thread_.join();
    QCoreApplication::processEvents();
    std::vector<double> waits;
    {
      std::lock_guard lock(mutex_);
      waits = waits_ms_;
    }
    Figures figures;
    if (waits.empty()) return figures;
    std::sort(waits.begin(), waits.end());
    figures.longest = waits.back();
    figures.p99 = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    figures.over_100ms = static_cast<int>(std::count_if(waits.begin(), waits.end(), [](double w) { return w > 100; }));
    figures.pings = waits.size();
    return figures;
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool running_ = false;
  std::vector<double> waits_ms_;
  std::thread thread_;
};

void run_events_for(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

template <typename Predicate>
bool run_events_until(Predicate done, int limit_ms) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

kovra::ProductBrowserOptions doubled_clock() {
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  return kovra::ProductBrowserOptions{
      .monotonic = [started] { return static_cast<double>(started->elapsed()) * 2.0 / 1000.0; },
      .poll_interval = std::chrono::milliseconds(500)};
}

// One capture of the page with `objects`, for `seconds`, with `kinds`
// checked; the pings' figures over it.
Pinger::Figures capture(Pinger& pinger, const fs::path& state, int objects, const std::vector<std::string>& kinds,
                        int seconds) {
  kovra::ProductCollectionPage page(state / "saved");
  auto controller = std::make_unique<kovra::ProductCollectionController>(
      page, state / "product-collection.json", kovra::product_collection_services(doubled_clock()));
  kovra::connect_product_collection_page(page, *controller);
  page.links_edit->setPlainText(QString::fromStdString(page_link(objects)));
  for (const auto& [kind, box] : page.kind_checkboxes) {
    box->setChecked(std::find(kinds.begin(), kinds.end(), kind) != kinds.end());
  }
  pinger.start();
  page.start_button->click();
  run_events_for(seconds * 1000);
  const Pinger::Figures figures = pinger.stop();

  QPointer<kovra::ProductBrowser> browser;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<kovra::ProductBrowser*>(widget)) browser = found;
  }
  page.cancel_button->click();
  run_events_until([&] { return controller->close(); }, 60000);
  run_events_until([&] { return browser.isNull(); }, 60000);
  return figures;
}

// The pings' figures from building a controller over `tasks` until its page lists them.
Pinger::Figures read_history(Pinger& pinger, const fs::path& state, int tasks) {
  const fs::path history = state / "product-collection.json";
  std::vector<Json> list;
  list.reserve(static_cast<std::size_t>(tasks));
  for (int i = 0; i < tasks; ++i) {
    list.push_back(Json{{"id", "task" + std::to_string(i)},
                        {"source", page_link(i)},
                        {"title", "探针商品 " + std::to_string(i)},
                        {"status", "completed"},
                        {"progress", 100},
                        {"message", "已保存 12 个商品素材、35 条评价"},
                        {"output_dir", (state / "saved" / ("探针商品 " + std::to_string(i))).string()},
                        {"save_dir", (state / "saved").string()},
                        {"kinds", Json::array({"main", "detail", "sku"})},
                        {"zip", false},
                        {"missing_kinds", Json::array()},
                        {"asset_count", 12},
                        {"review_count", 35}});
  }
  if (tasks > 0) kovra::write_product_history(history, list);
  list.clear();

  kovra::ProductCollectionPage page(state / "saved");
  const QString listed = QStringLiteral("已添加 %1 个商品").arg(tasks);
  pinger.start();
  {
    kovra::ProductCollectionController controller(page, history, kovra::product_collection_services());
    run_events_until([&] { return page.count_label->text() == listed; }, 120000);
    run_events_for(100);
  }
  return pinger.stop();
}

void print_row(const std::string& label, const Pinger::Figures& figures) {
  std::printf("  %-28s %9.1f %8.1f %8d %8zu\n", label.c_str(), figures.longest, figures.p99, figures.over_100ms,
              figures.pings);
}

void print_header(const std::string& title) {
  std::printf("\n%s\n  %-28s %9s %8s %8s %8s\n", title.c_str(), "", "longest", "p99", ">100ms", "pings");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr,
                 "%s\nusage: kovra-product-probe [--objects N] [--seconds S] [--rounds R] "
                 "[--history-tasks H]\n",
                 error.what());
    return 2;
  }

  QTemporaryDir scratch;
  const fs::path folder = scratch.path().toStdString();
  fs::create_directories(folder / "pki");
  const kovra::devsupport::TestPki pki(folder / "pki");
  const kovra::devsupport::ServerCredentialFiles credential = pki.issue("product-site", SITE_HOSTS);
  kovra::devsupport::TlsServerOptions server_options;
  server_options.certificate_file = credential.certificate;
  server_options.private_key_file = credential.private_key;
  kovra::devsupport::TlsTestServer server(server_options, answer);
  prepare_browser_environment(folder / "home", pki.ca_bundle(), server.port());

  QApplication application(argc, argv);
  Pinger pinger;
  std::printf("kovra-product-probe: the UI thread's waits for a ping posted every 2 ms, in ms\n");
  std::printf("page answers of 10 and %d objects, %d s per capture (page ages to %d s), %d rounds\n", options.objects,
              options.seconds, 2 * options.seconds, options.rounds);
  std::fflush(stdout);

  int run = 0;
  const auto state = [&] {
    const fs::path next = folder / ("run" + std::to_string(++run));
    fs::create_directories(next);
    return next;
  };
  // The web engine's start is no part of any figure.
  capture(pinger, state(), 10, {"main", "video"}, 4);

  const std::vector<std::pair<std::string, std::vector<std::string>>> kind_sets{
      {"main, detail, SKU (the page's defaults): every snapshot checked before the web-product phase",
       {"main", "detail", "sku"}},
      {"main, video: every snapshot handed over, checked and waited on", {"main", "video"}},
  };
  for (const auto& [title, kinds] : kind_sets) {
    print_header("kinds " + title);
    for (int round = 1; round <= options.rounds; ++round) {
      for (const int objects : {10, options.objects}) {
        const Pinger::Figures figures = capture(pinger, state(), objects, kinds, options.seconds);
        print_row(std::to_string(objects) + " objects, round " + std::to_string(round), figures);
        std::fflush(stdout);
      }
    }
  }

  if (options.history_tasks > 0) {
    print_header("building the controller until its page lists the history");
    for (int round = 1; round <= options.rounds; ++round) {
      print_row("empty history, round " + std::to_string(round), read_history(pinger, state(), 0));
      std::fflush(stdout);
      print_row(std::to_string(options.history_tasks) + " tasks, round " + std::to_string(round),
                read_history(pinger, state(), options.history_tasks));
      std::fflush(stdout);
    }
  }
  server.stop();
  return 0;
}

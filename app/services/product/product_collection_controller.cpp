/*
 * Turns pasted product links into queued tasks and works them one at a time: next() hands a task's
 * link to the capture browser, each page snapshot the browser reports is checked off the UI
 * thread, and an accepted one is downloaded on the worker, whose progress and end come back as
 * queued signals. The active task id, the queue, the turn counter, download_running_ and the
 * shared cancel flag decide which late results still count. Raising turn_ on every next() and
 * cancel() makes a check that returns for an earlier turn do nothing. The task list is saved after
 * each change of state and is first read from disk off the UI thread.
 */
#include "app/services/product/product_collection_controller.h"

#include <QTimer>
#include <algorithm>
#include <system_error>
#include <utility>

#include "app/domain/text.h"
#include "app/product/page_values.h"
#include "app/product/product_errors.h"
#include "app/product/product_extraction.h"
#include "app/product/product_links.h"
#include "app/services/product/product_collection_history.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using product::is_set;
using product::member;

// A fresh uuid4 text with its hyphens erased, so the id holds only its hex digits.
std::string new_task_id() {
  std::string id = text::new_uuid4();
  std::erase(id, '-');
  return id;
}

std::string text_member(const Json& task, std::string_view key) {
  const Json* value = member(task, key);
  // A missing member and one that is not a string (a number, say) both give the empty string.
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The save location made absolute and canonical, links resolved as far as
// the path exists, then created; nothing when that is not possible.
std::optional<fs::path> usable_folder(const fs::path& location) {
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(fs::absolute(location, error), error);
  // The same error code serves both calls; the empty check also refuses an empty result, whatever
  // the code says.
  if (error || folder.empty()) return std::nullopt;
  fs::create_directories(folder, error);
  // The directory check refuses a path that exists but is not a folder, even when creation raised
  // no error.
  if (error || !fs::is_directory(folder, error)) return std::nullopt;
  return folder;
}

}  // namespace

ProductCollectionController::ProductCollectionController(ProductCollectionView& page, fs::path storage_path,
                                                         ProductCollectionServices services, QObject* parent)
    : QObject(parent), page_(page), services_(std::move(services)), tasks_(std::move(storage_path)) {
  // Each service left empty gets its default, so a caller may replace any of them and keep the
  // rest.
  if (!services_.download) services_.download = product::download_product;
  if (!services_.new_task_id) services_.new_task_id = new_task_id;
  if (!services_.page_work) services_.page_work = std::make_shared<ThreadedPageWork>(this);
  if (!services_.extract) {
    services_.extract = [](const Json& snapshot, const Json* web_product, const std::vector<std::string>& kinds,
                           std::string_view requested_url) {
      return product::extract_product(snapshot, web_product, kinds, requested_url);
    };
  }
  if (!services_.read_history) services_.read_history = read_product_history;
  // ProductDownloadEnd crosses from the worker thread through a queued signal, which needs the
  // type registered with Qt's meta-type system.
  qRegisterMetaType<ProductDownloadEnd>();
  // signals_ lives on the UI thread and is emitted from the worker, so both connections are queued
  // and their slots run on the UI thread.
  signals_ = new ProductWorkerSignals(this);
  connect(signals_, &ProductWorkerSignals::progress, this, &ProductCollectionController::download_progress);
  connect(signals_, &ProductWorkerSignals::done, this, &ProductCollectionController::download_done);

  // Shows the empty list at once; history_arrived renders again once the file has been read.
  render();
  // The file may be large: read off the UI thread. A read that fails in any
  // way counts as an unreadable file, which is then never written.
  run_page_work<ProductHistoryRead>(
      *services_.page_work, [read = services_.read_history, path = tasks_.path()] { return read(path); },
      [this](ProductHistoryRead read) { history_arrived(std::move(read)); },
      ProductHistoryRead{.tasks = {}, .failed = true});
}

ProductCollectionController::~ProductCollectionController() {
  // A download that still runs stops at its next check; the worker's
  // destructor waits for it.
  cancel_->set();
  // The browser goes only after the cancel flag is raised.
  browser_.reset();
}

void ProductCollectionController::history_arrived(ProductHistoryRead read) {
  // After close() has finished, a late read changes nothing.
  if (closed_) return;
  // arrive answers whether the joined list needs writing; only then is it saved.
  if (tasks_.arrive(std::move(read))) persist();
  render();
  if (tasks_.read_failed()) notice(PRODUCT_HISTORY_READ_FAILED_MESSAGE);
}

// The queue counts too: between schedule_next and next() no task is active, yet the batch is not
// over.
bool ProductCollectionController::busy() const { return active_ || download_running_ || !queue_.empty(); }

void ProductCollectionController::persist() {
  if (!tasks_.save()) notice(PRODUCT_HISTORY_SAVE_FAILED_MESSAGE);
}

void ProductCollectionController::render() {
  page_.set_tasks(tasks_.tasks());
  page_.set_busy(busy());
}

void ProductCollectionController::notice(const std::string& text) {
  // Cleared here and set by capture_notice, so cancel() takes back only a notice that reported on
  // a capture.
  capture_notice_shown_ = false;
  page_.set_notice(text);
}

void ProductCollectionController::capture_notice(const std::string& text) {
  capture_notice_shown_ = true;
  page_.set_notice(text);
}

ProductCaptureBrowser& ProductCollectionController::browser() {
  // Created on first use, with its profile folder beside the history file; a factory that returns
  // nothing throws, and callers turn that into a notice or a failed task.
  if (!browser_) {
    ProductCaptureEvents events{
        .snapshot_ready = [this](const PageSnapshot& snapshot) { snapshot_ready(snapshot); },
        .failed = [this](const std::string& message) { browser_failed(message); },
        // While a task is worked on, the browser tells how its capture goes.
        .status =
            [this](const std::string& message) {
              if (active_) {
                capture_notice(message);
              } else {
                notice(message);
              }
            },
    };
    browser_ = services_.make_browser(tasks_.path().parent_path() / PRODUCT_BROWSER_FOLDER, std::move(events));
    if (!browser_) throw std::runtime_error("no capture browser");
  }
  return *browser_;
}

void ProductCollectionController::login() {
  if (closed_ || closing_) return;
  try {
    ProductCaptureBrowser& capture = browser();
    // During a capture the window is only shown, so no login load replaces the product page.
    if (active_) {
      capture.show();
    } else {
      capture.login();
    }
  } catch (const std::exception&) {
    notice(PRODUCT_LOGIN_BROWSER_FAILED_MESSAGE);
  }
}

void ProductCollectionController::start() {
  if (active_ || download_running_ || closed_ || closing_) return;

  std::vector<std::string> links;
  try {
    links = product::parse_product_inputs(page_.input_text());
  } catch (const product::ProductError& refused) {
    notice(refused.what());
    return;
  }
  const std::vector<std::string> kinds = page_.selected_kinds();
  if (kinds.empty()) {
    notice(PRODUCT_NO_KIND_MESSAGE);
    return;
  }
  std::optional<fs::path> folder;
  try {
    folder = usable_folder(page_.output_path());
  } catch (const product::ProductError& refused) {
    notice(refused.what());
    return;
  } catch (const std::exception&) {
    // A tilde naming an unknown user, or a path the system cannot take.
  }
  if (!folder) {
    notice(PRODUCT_SAVE_DIR_UNAVAILABLE_MESSAGE);
    return;
  }

  // A flag left raised by an earlier cancel would make next() end the new batch at once.
  cancel_->clear();
  const bool zip = page_.zip_enabled();
  int number = 0;
  for (const std::string& link : links) {
    Json created = Json::object();
    created["id"] = services_.new_task_id();
    created["source"] = link;
    // Placeholder titles count from 1 within this batch ("商品 1", "商品 2", …); an accepted
    // snapshot's title replaces them.
    created["title"] = "商品 " + std::to_string(++number);
    created["status"] = product_status::QUEUED;
    created["progress"] = 0;
    created["message"] = "等待采集";
    created["output_dir"] = "";
    created["save_dir"] = folder->string();
    created["kinds"] = kinds;
    created["zip"] = zip;
    // The id is read back before the task is moved into the list.
    queue_.push_back(created["id"].get<std::string>());
    tasks_.append(std::move(created));
  }
  persist();
  next();
}

void ProductCollectionController::next() {
  if (closed_ || closing_ || cancel_->is_set() || queue_.empty()) {
    active_.reset();
    render();
    return;
  }
  const std::string id = queue_.front();
  queue_.pop_front();
  active_ = id;
  // Any snapshot check still out for the previous task now carries an old turn and is dropped.
  ++turn_;
  Json* current = task(id);
  // A queued id whose task has left the list ends the batch here.
  if (!current) {
    active_.reset();
    render();
    return;
  }
  (*current)["status"] = product_status::COLLECTING;
  (*current)["progress"] = 0;
  (*current)["message"] = "正在后台读取商品，如需登录或验证将自动弹窗";
  const std::string source = text_member(*current, "source");
  const std::vector<std::string> kinds = product_task_kinds(*current, "kinds");
  persist();
  render();
  try {
    browser().collect(source, kinds);
  } catch (const std::exception&) {
    // A browser that cannot be made or started fails this task, and the queue goes on.
    browser_failed(PRODUCT_BROWSER_START_FAILED_MESSAGE);
  }
}

void ProductCollectionController::schedule_next() {
  // Never from inside the handler that ended the previous task.
  QTimer::singleShot(0, this, [this] { next(); });
}

void ProductCollectionController::browser_failed(const std::string& message) {
  // Once a download runs, capture failures are ignored: the task is already past its capture.
  if (!active_ || download_running_) return;
  if (Json* current = task(*active_)) {
    (*current)["status"] = product_status::FAILED;
    (*current)["message"] = message;
  }
  active_.reset();
  persist();
  render();
  notice(message);
  if (!queue_.empty() && !closing_) schedule_next();
}

void ProductCollectionController::cancel() {
  cancel_->set();
  // Raising the turn drops any snapshot check still in flight.
  ++turn_;
  if (browser_) browser_->cancel();
  for (const std::string& id : queue_) {
    if (Json* queued = task(id)) set_product_task_status(*queued, product_status::CANCELLED, "已停止，可重试");
  }
  queue_.clear();
  if (active_) {
    Json* current = task(*active_);
    // A running download must see the flag and end by itself, so its task stays active as
    // cancelling until download_done settles it.
    if (download_running_) {
      if (current) set_product_task_status(*current, product_status::CANCELLING, "正在停止保存…");
    } else {
      if (current) set_product_task_status(*current, product_status::CANCELLED, "已停止，可重试");
      active_.reset();
    }
  }
  // A notice that told how the capture went no longer holds; taking it
  // back is no notice of cancel's own. The render shows the current row's
  // message, if any.
  if (capture_notice_shown_) {
    capture_notice_shown_ = false;
    page_.set_notice("");
  }
  persist();
  render();
}

void ProductCollectionController::retry() {
  // Retry works on one selected task, only when nothing runs or waits.
  if (active_ || download_running_ || !queue_.empty() || closing_) return;
  const std::optional<std::string> selected = page_.selected_task_id();
  Json* chosen = selected ? task(*selected) : nullptr;
  const std::string status = chosen ? text_member(*chosen, "status") : std::string();
  if (!chosen ||
      (status != product_status::FAILED && status != product_status::CANCELLED && status != product_status::PARTIAL)) {
    notice(PRODUCT_RETRY_SELECT_MESSAGE);
    return;
  }
  try {
    // The stored link is checked again; an entry whose link no longer parses is refused.
    product::parse_product_inputs(text_member(*chosen, "source"));
  } catch (const product::ProductError&) {
    notice(PRODUCT_RETRY_INVALID_LINK_MESSAGE);
    return;
  }
  (*chosen)["status"] = product_status::QUEUED;
  (*chosen)["progress"] = 0;
  (*chosen)["message"] = "等待重试";
  cancel_->clear();
  // The queue holds just this task, so the retry ends with it.
  queue_ = {*selected};
  next();
}

bool ProductCollectionController::close() {
  if (closed_) return true;
  // Set before cancel() so no next task is scheduled while closing.
  closing_ = true;
  cancel();
  // Answers false while a download or a waiting save is not done, leaving closed_ unset.
  if (download_running_) return false;
  // What this run changed is written after the history it joins.
  if (tasks_.save_waiting()) return false;
  worker_.shutdown();
  if (browser_) {
    browser_->shutdown();
    browser_.reset();
  }
  closed_ = true;
  return true;
}

void ProductCollectionController::snapshot_ready(const PageSnapshot& snapshot) {
  // A raised cancel flag drops snapshots that the browser still reports.
  if (!active_ || download_running_ || cancel_->is_set()) return;
  const Json* current = task(*active_);
  if (!current) return;
  const Json* kinds = member(*current, "kinds");
  // The snapshot is checked off the UI thread, then taken up if its turn is
  // still on. The task's link is the snapshot's "requested_url", given
  // apart, so the page's data is read as it is.
  run_page_work<HandOverCheck>(
      *services_.page_work,
      [snapshot, kinds = kinds ? *kinds : Json(), source = text_member(*current, "source"),
       extract = services_.extract] { return check_hand_over(snapshot, kinds, source, extract); },
      [this, task_id = *active_, turn = turn_, accept_partial = snapshot.accept_partial](HandOverCheck check) {
        snapshot_checked(task_id, turn, accept_partial, std::move(check));
      });
}

void ProductCollectionController::snapshot_checked(const std::string& task_id, long long turn, bool accept_partial,
                                                   HandOverCheck check) {
  // For example, when a check begun at turn 5 returns after cancel() raised turn_ to 6, it is
  // dropped, as is one for a task no longer active.
  if (turn != turn_ || active_ != task_id || download_running_ || cancel_->is_set()) return;
  Json* current = task(task_id);
  if (!current) return;
  if (!check.product) {
    // Another product, nothing of the selected kinds yet, or page data of an
    // unexpected shape: the browser's next snapshot is tried again.
    capture_notice(PRODUCT_WAITING_FOR_PAGE_MESSAGE);
    return;
  }
  // Kinds still missing: the browser is told which labels to wait for and a later snapshot is
  // checked, unless this one was marked as accepting partial data.
  if (!check.missing.empty() && !accept_partial) {
    const std::string labels = product_kind_labels(check.missing);
    const std::string message = "正在等待" + labels + "加载，随后自动保存已获取素材";
    (*current)["message"] = message;
    capture_notice(message);
    browser().waiting_for_categories(labels);
    render();
    return;
  }

  (*current)["missing_kinds"] = check.missing;
  (*current)["asset_count"] = check.product->assets().size();
  (*current)["review_count"] = check.product->reviews().size();
  // The browser is told before the download starts, so its capture ends first.
  browser().finish_collection();
  if (!check.title.empty()) (*current)["title"] = std::move(check.title);
  set_product_task_status(*current, product_status::DOWNLOADING, "正在保存商品素材");
  render();
  persist();
  start_download(*current, std::move(*check.product), check.page_url);
}

void ProductCollectionController::start_download(Json& current, product::ProductSnapshot product,
                                                 const std::string& page_url) {
  const std::string task_id = *active_;
  // The browser's cookies go with the download, so files are fetched in the same session as the
  // page.
  std::vector<product::BrowserCookie> cookies = browser().cookies();
  const fs::path output = text_member(current, "save_dir");
  const bool zip = is_set(member(current, "zip"));
  // Without a page address the task's own link serves as the source.
  const std::string source_url = page_url.empty() ? text_member(current, "source") : page_url;

  download_running_ = true;
  const bool submitted =
      worker_.submit([download = services_.download, product = std::move(product), output, source_url,
                      cookies = std::move(cookies), zip, cancel = cancel_, carrier = signals_, task_id] {
        ProductDownloadEnd end{.task_id = task_id, .output = std::nullopt, .error = nullptr};
        const QString id = QString::fromStdString(task_id);
        try {
          const product::ProductDownloadArguments arguments{
              .source_url = source_url,
              .cookies = cookies,
              .make_zip = zip,
              .cancel = *cancel,
              .progress =
                  [carrier, id](int percent, const std::string& text) {
                    Q_EMIT carrier->progress(id, percent, QString::fromStdString(text));
                  },
          };
          end.output = download(product, output, arguments);
        } catch (...) {
          // Any exception travels back in the end record rather than escaping the worker thread.
          end.error = std::current_exception();
        }
        Q_EMIT carrier->done(end);
      });
  // A worker that refuses the job ends the task at once with an error, so download_running_ is
  // cleared again.
  if (!submitted) {
    download_done(
        ProductDownloadEnd{.task_id = task_id,
                           .output = std::nullopt,
                           .error = std::make_exception_ptr(std::runtime_error("download worker shut down"))});
  }
}

void ProductCollectionController::download_progress(const QString& task_id, int percent, const QString& message) {
  // Progress that arrives after the task stopped being active is ignored.
  if (closed_ || !active_ || *active_ != task_id.toStdString()) return;
  Json* current = task(*active_);
  if (!current) return;
  (*current)["progress"] = std::clamp(percent, 0, 100);
  (*current)["message"] = message.toStdString();
  render();
}

void ProductCollectionController::download_done(const ProductDownloadEnd& end) {
  download_running_ = false;
  // settle_download learns whether the batch was cancelled.
  if (Json* current = task(end.task_id)) settle_download(*current, end, cancel_->is_set());
  active_.reset();
  persist();
  render();
  // The batch goes on only when tasks remain and neither cancel nor close happened; otherwise one
  // closing notice reports stop or completion.
  if (!queue_.empty() && !cancel_->is_set() && !closing_) {
    schedule_next();
  } else {
    notice(cancel_->is_set() ? PRODUCT_BATCH_STOPPED_MESSAGE : PRODUCT_BATCH_DONE_MESSAGE);
  }
}

void ProductCollectionController::clear_history() {
  // Clearing is refused while anything runs or waits.
  if (busy()) return;
  tasks_.clear();
  persist();
  render();
  notice(PRODUCT_HISTORY_CLEARED_MESSAGE);
}

void ProductCollectionController::open_output() {
  const std::optional<std::string> selected = page_.selected_task_id();
  const Json* chosen = selected ? task(*selected) : nullptr;
  fs::path folder;
  if (chosen) {
    const std::string output = text_member(*chosen, "output_dir");
    // The folder the download wrote is preferred; the task's save folder serves until there is
    // one.
    folder = output.empty() ? fs::path(text_member(*chosen, "save_dir")) : fs::path(output);
  } else {
    try {
      folder = page_.output_path();
    } catch (const std::exception&) {
      notice(PRODUCT_NO_FOLDER_MESSAGE);
      return;
    }
  }
  std::error_code error;
  const bool opened = fs::is_directory(folder, error) && services_.open_folder && services_.open_folder(folder);
  if (!opened) notice(PRODUCT_FOLDER_UNAVAILABLE_MESSAGE);
}

void ProductCollectionController::open_download_directory() {
  std::optional<fs::path> folder;
  try {
    // Unlike open_output, this creates the save folder when it is missing.
    folder = usable_folder(page_.output_path());
  } catch (const std::exception&) {
  }
  if (!folder) {
    notice(PRODUCT_DOWNLOAD_DIR_UNAVAILABLE_MESSAGE);
    return;
  }
  if (!services_.open_folder || !services_.open_folder(*folder)) notice(PRODUCT_DOWNLOAD_DIR_REFUSED_MESSAGE);
}

}  // namespace kovra

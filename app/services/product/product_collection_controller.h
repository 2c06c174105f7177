#pragma once
// The logic of the product collection tab: it turns the page's requests into
// collection tasks, one per product link, that wait in a queue and run one
// at a time. A task first has the capture browser read its product page in
// the background and hand over a page snapshot; the controller then extracts
// the product, waits for selected kinds that have not loaded yet (or takes
// what the browser marks as final), and saves the media on its one download
// worker thread. Every task is kept in the history file, so the list
// survives a restart. No account, backend or quota is involved.
//
// The main window builds one controller over the tab's page (see
// app/ui/product/product_collection_wiring.h) and asks close() first when it is
// asked to close: while a download still runs close() answers false (after
// asking it to stop), and the window asks again 50 ms later.
//
// Everything runs on the UI thread except the download and the work whose
// cost grows with what a page or a file holds: reading the history file
// and checking each page snapshot for the active task run as PageWork
// (page_documents.h) and come back queued, so that the UI thread's share
// of an answer stays the same however large the answer. The cancel flag is
// the only state the download worker shares, and its reports come back
// queued through ProductWorkerSignals.
//
// Until the history has been read, the tab starts empty: links can be
// pasted and collected, tasks cancelled and retried, folders opened and
// the browser signed in; what must wait is writing the file (the first save
// after the read writes the history's tasks with this run's) and the close
// while something of this run still waits to be written.

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "app/domain/json.h"
#include "app/services/product/page_documents.h"
#include "app/services/product/product_collection_ports.h"
#include "app/services/product/product_download_worker.h"
#include "app/services/product/product_hand_over.h"
#include "app/services/product/product_task_list.h"
#include "app/transfers/control_event.h"

namespace kovra {

inline constexpr const char* PRODUCT_HISTORY_READ_FAILED_MESSAGE =
    "采集记录读取失败，原记录已保留；请检查本机文件权限或空间。";
inline constexpr const char* PRODUCT_HISTORY_SAVE_FAILED_MESSAGE = "采集记录保存失败，请检查本机磁盘空间和权限。";
inline constexpr const char* PRODUCT_NO_KIND_MESSAGE = "请至少选择一种要采集的素材。";
inline constexpr const char* PRODUCT_SAVE_DIR_UNAVAILABLE_MESSAGE = "保存目录不可用，请重新选择。";
inline constexpr const char* PRODUCT_BROWSER_START_FAILED_MESSAGE = "采集浏览器启动失败，请检查浏览器组件后重试。";
inline constexpr const char* PRODUCT_LOGIN_BROWSER_FAILED_MESSAGE =
    "无法打开采集浏览器，请检查应用内置的网页浏览组件是否完整。";
inline constexpr const char* PRODUCT_RETRY_SELECT_MESSAGE = "请选择一条失败、部分完成或已停止的任务重试。";
inline constexpr const char* PRODUCT_RETRY_INVALID_LINK_MESSAGE = "此记录的商品链接无效，请重新粘贴链接。";
inline constexpr const char* PRODUCT_WAITING_FOR_PAGE_MESSAGE = "正在后台等待商品素材加载，请稍候。";
inline constexpr const char* PRODUCT_BATCH_STOPPED_MESSAGE = "采集已停止，已保存的文件保留在本机。";
inline constexpr const char* PRODUCT_BATCH_DONE_MESSAGE = "本批任务已结束，可查看各商品的保存结果。";
inline constexpr const char* PRODUCT_HISTORY_CLEARED_MESSAGE = "采集记录已清空，已保存的商品文件保持不变。";
inline constexpr const char* PRODUCT_NO_FOLDER_MESSAGE = "请选择有效的商品保存位置。";
inline constexpr const char* PRODUCT_FOLDER_UNAVAILABLE_MESSAGE = "保存目录暂时不存在，或无法打开。";
inline constexpr const char* PRODUCT_DOWNLOAD_DIR_UNAVAILABLE_MESSAGE = "下载目录不可用，请重新选择保存位置。";
inline constexpr const char* PRODUCT_DOWNLOAD_DIR_REFUSED_MESSAGE = "无法打开下载目录，请检查保存位置。";

// The name of the capture browser's profile folder beside the history file.
inline constexpr const char* PRODUCT_BROWSER_FOLDER = "product-browser";

// What the controller uses of the world.
struct ProductCollectionServices {
  ProductBrowserFactory make_browser;
  // Defaults to the engine's download_product.
  ProductDownloadFunction download;
  // Without one, nothing can be opened.
  FolderOpener open_folder;
  // A new task id; defaults to a random version-4 UUID as 32 lower-case
  // hexadecimal digits.
  std::function<std::string()> new_task_id;
  // Where the history is read and the snapshots are checked; a
  // ThreadedPageWork when empty.
  std::shared_ptr<PageWork> page_work;
  // Run as page work; default to the engine's extract_product and
  // read_product_history.
  HandOverExtraction extract;
  std::function<ProductHistoryRead(const std::filesystem::path& path)> read_history;
};

class ProductCollectionController : public QObject {
  Q_OBJECT

 public:
  // Shows `page` empty and has the history file at `storage_path`
  // ("product-collection.json") read, whose tasks it shows once they have
  // arrived, or else the read failure. Creates no browser and shows
  // nothing else.
  ProductCollectionController(ProductCollectionView& page, std::filesystem::path storage_path,
                              ProductCollectionServices services, QObject* parent = nullptr);
  // Stops a download that still runs and waits for its worker.
  ~ProductCollectionController() override;

  // The window's close request: true once closed (at once when already
  // closed); false while a download still runs, after asking it to stop.
  bool close();

  // The page's requests.
  void start();
  void cancel();
  void login();
  void retry();
  void open_output();
  void open_download_directory();
  void clear_history();

  // A copy of every task, oldest first.
  std::vector<Json> tasks() const { return tasks_.tasks(); }
  // A task is active, a download runs or tasks wait.
  bool busy() const;
  bool closed() const { return closed_; }
  // The history file has been read (or found unreadable).
  bool history_read() const { return tasks_.arrived(); }

 private:
  Json* task(const std::string& task_id) { return tasks_.find(task_id); }
  void history_arrived(ProductHistoryRead read);
  void persist();
  void render();
  // A notice that stands until the next one; and one that holds only while
  // the capture goes on, which a cancel takes back.
  void notice(const std::string& text);
  void capture_notice(const std::string& text);
  ProductCaptureBrowser& browser();
  void next();
  void schedule_next();
  void browser_failed(const std::string& message);
  void snapshot_ready(const PageSnapshot& snapshot);
  // The check of a snapshot for the task `task_id` in its turn `turn`.
  void snapshot_checked(const std::string& task_id, long long turn, bool accept_partial, HandOverCheck check);
  void start_download(Json& current, product::ProductSnapshot product, const std::string& page_url);
  void download_progress(const QString& task_id, int percent, const QString& message);
  void download_done(const ProductDownloadEnd& end);

  ProductCollectionView& page_;
  ProductCollectionServices services_;

  std::unique_ptr<ProductCaptureBrowser> browser_;
  ProductDownloadWorker worker_;
  ProductWorkerSignals* signals_;
  // Set while the active task's download runs.
  bool download_running_ = false;
  std::shared_ptr<transfers::ControlEvent> cancel_ = std::make_shared<transfers::ControlEvent>();
  std::optional<std::string> active_;
  // Raised whenever a task becomes active and at every cancel: a snapshot
  // check that comes back for an earlier turn is dropped, even for the
  // same task retried.
  long long turn_ = 0;
  std::deque<std::string> queue_;
  bool closed_ = false;
  bool closing_ = false;
  // The notice line shows a capture notice.
  bool capture_notice_shown_ = false;
  ProductTaskList tasks_;
};

}  // namespace kovra

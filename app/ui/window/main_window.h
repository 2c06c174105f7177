#pragma once
// The one application window: the account header, three workspace tabs
// (download, batch rename, product collection) and the download page with
// its material card, task list, bottom bar, detail drawer and footer links.
// The window owns every widget and timer and the worker pool of its own
// backend calls; the account side and the download page's logic live in two
// collaborators it builds and wires (AccountController, DownloadWorkspace).
//
// Both tool tabs (product collection and batch rename) are built with the
// window; install_*_workspace replaces a tab's page and controller hooks.

#include <QMainWindow>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/build_flavour.h"
#include "app/domain/errors.h"
#include "app/runtime/desktop_services.h"
#include "app/storage/credential_protector.h"
#include "app/storage/history_writer.h"
#include "app/ui/common/call_pool.h"
#include "app/ui/common/window_prompts.h"
#include "app/ui/purchase/purchase_session.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace kovra {

class AccountController;
class AccountHeader;
class BatchRenameController;
#if !KOVRA_PACKAGED_BUILD
struct BatchRenameControllerSeams;
struct ProductCollectionServices;
#endif
class ContactFooterLabel;
class DownloadWorkspace;
class HistoryFingerprintService;
class LocalHistoryStore;
class LocalPreferencesStore;
class MaterialInputCard;
class ProductCollectionController;
class SubmissionDialogs;
class TaskDetailDrawer;
class TaskList;
class TutorialLinkLabel;

inline constexpr int ANNOUNCEMENT_REFRESH_INTERVAL_MS = 30000;
inline constexpr int CLOSE_RETRY_DELAY_MS = 50;
inline constexpr int COMPACT_WINDOW_HEIGHT = 740;

// Every argument may stay empty; each then takes the program's default.
struct MainWindowOptions {
  // Default: ~/.rudadazivuzireduv/local_history.json; every other state file
  // lies beside it, in a folder of the window's own (tightened at start).
  std::optional<std::filesystem::path> history_path;
  std::optional<std::filesystem::path> preferences_path;  // default: beside the history
  std::function<double()> quota_sync_jitter_seconds;      // default: 15 to 180 s at random
  std::function<double()> quota_sync_clock;               // default: a monotonic clock, seconds
  std::shared_ptr<SubmissionDialogs> submission_dialogs;
  std::shared_ptr<HistoryFingerprintService> history_fingerprint_service;  // default: from its key file
  // Further seams: the protector of the history's links (default: the
  // platform's), the modal boxes, the sign-in form, the desktop's URL opener,
  // the reconnect back-off's random factor, the worker pool's executor, the
  // history writer's executor (default: the writer's own thread) and the
  // purchase window.
  std::shared_ptr<const CredentialProtector> history_protector;
  std::shared_ptr<WindowPrompts> prompts;
  SignInPrompt sign_in_prompt;
  UrlOpener url_opener;
  std::function<double()> reconnect_factor;
  CallPool::Executor call_executor;
  HistoryWriter::Executor history_executor;
  // Builds the purchase window (default: the web-engine dialog).
  SubscriptionWindowFactory subscription_window_factory;
#if !KOVRA_PACKAGED_BUILD
  // Tests: the batch rename controller's engine and preview timer, given
  // the journal's path.
  std::function<BatchRenameControllerSeams(const std::filesystem::path& journal)> rename_seams;
  // Tests: the product collection controller's capture browser, download
  // and folder opener, so that no web engine starts.
  std::function<ProductCollectionServices()> product_services;
#endif
};

// What the window needs of the batch rename or product collection tab once
// its page and controller exist.
struct WorkspaceTool {
  QWidget* page = nullptr;                   // replaces the placeholder page; the window takes it
  std::function<bool()> close;               // false while work is in flight: the close waits
  std::function<void()> request_preview;     // the rename tab: asked each time the tab is shown
  std::function<void()> refresh_protection;  // the rename tab: after task changes that matter
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(std::shared_ptr<DesktopServices> services, MainWindowOptions options = {},
                      QWidget* parent = nullptr);
  ~MainWindow() override;

  // The window's tasks, oldest first.
  std::vector<DownloadTask> tasks() const;
  void clear_local_history();

  // Installs the tool tabs (see WorkspaceTool).
  void install_rename_workspace(WorkspaceTool tool);
  void install_product_workspace(WorkspaceTool tool);

  // The notice line in the bottom bar.
  void set_notice(const QString& text, const QString& role);

  AccountController& account_controller() const { return *account_; }
  PurchaseSession& purchase_session() const { return *purchase_; }
  DownloadWorkspace& download_workspace() const { return *workspace_; }
  CallPool& call_pool() const { return *pool_; }
  const std::filesystem::path& history_path() const { return history_path_; }

  // Widgets, as the tests and the later tabs reach them.
  AccountHeader* header = nullptr;
  QPushButton* download_tab_button = nullptr;
  QPushButton* rename_tab_button = nullptr;
  QPushButton* product_tab_button = nullptr;
  QLabel* account_navigation_label = nullptr;
  QLabel* product_usage_label = nullptr;
  QLabel* rename_privacy_label = nullptr;
  QStackedWidget* workspace_stack = nullptr;
  QFrame* body = nullptr;
  MaterialInputCard* material_input = nullptr;
  TaskList* task_list = nullptr;
  TaskDetailDrawer* detail_drawer = nullptr;
  QFrame* bottom_action_bar = nullptr;
  QLabel* notice_label = nullptr;
  QLabel* privacy_label = nullptr;
  QPushButton* reconnect_button = nullptr;
  QProgressBar* aggregate_progress = nullptr;
  QPushButton* open_output_button = nullptr;
  ContactFooterLabel* footer_credit_label = nullptr;
  TutorialLinkLabel* tutorial_link_label = nullptr;
  QWidget* batch_rename_page = nullptr;
  QWidget* product_collection_page = nullptr;
  BatchRenameController* rename_controller = nullptr;
  ProductCollectionController* product_controller = nullptr;

  QTimer* announcement_timer = nullptr;
  QTimer* startup_reconnect_timer = nullptr;
  QTimer* quota_sync_timer = nullptr;
  QTimer* history_flush_timer = nullptr;
  QTimer* close_retry_timer = nullptr;  // a refused close is asked again 50 ms later

  // The two rules the window's geometry follows.
  static QRect footer_credit_geometry(QSize bar, QSize hint);
  static QRect tutorial_link_geometry(QSize bar, QSize hint, QRect button);

  void show_workspace(int page);
  void update_workspace_density();
  // Keeps the task list's rows clear of the detail drawer while it is open
  // (run on every show and hide of the drawer).
  void dock_detail_drawer();
  void position_footer_overlays();
  void refresh_announcement();
  bool announcement_fetch_inflight() const { return announcement_fetch_inflight_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_widgets(const std::optional<std::filesystem::path>& preferred_output);
  // The history, the engine's restore and the fingerprint key are read on a
  // worker; the download page adopts them when they arrive.
  void read_history_off_thread(const std::optional<std::filesystem::path>& preferred_output);
  void build_bottom_bar(QVBoxLayout* body_layout);
  // The product collection and batch rename controllers are built here, the
  // product controller first, before the signals are wired and the first
  // deferred work is queued.
  void install_tool_workspaces();
  void connect_signals();
  // Hands what the backend client learns of the service's reachability to
  // the download page, queued on the UI thread.
  void follow_service_reachability();
  void guarded(const std::function<void()>& body);
  void show_error(const std::exception_ptr& error);
  bool open_official_website(const QString& url);
  bool open_tutorial_video(const QString& url);
  void replace_page(int index, QWidget*& slot, QWidget* page);

  std::shared_ptr<DesktopServices> services_;
  MainWindowOptions options_;
  std::filesystem::path history_path_;
  std::shared_ptr<LocalHistoryStore> history_store_;
  std::unique_ptr<LocalPreferencesStore> preferences_store_;
  std::shared_ptr<SubmissionDialogs> submission_dialogs_;

  CallPool* pool_;
  AccountController* account_ = nullptr;
  PurchaseSession* purchase_ = nullptr;
  DownloadWorkspace* workspace_ = nullptr;
  QVBoxLayout* page_layout_ = nullptr;  // the download page's card and task list
  bool announcement_fetch_inflight_ = false;
  WorkspaceTool rename_tool_;
  WorkspaceTool product_tool_;
};

}  // namespace kovra

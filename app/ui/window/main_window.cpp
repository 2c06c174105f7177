/*
 * Builds the main window and wires together the download workspace, the account and purchase
 * controllers and the rename and product tools. All of them share one call pool for background
 * work and one notice line for errors. Widget and task-service signals go through `guarded`, which
 * turns any exception into an error notice. The constructor's order matters: stores and timers
 * come first, then the workspace, widgets, account and purchase objects, tools and signals. Work
 * that needs a running event loop is queued with zero-delay timers. Closing asks each tool first,
 * then saves history, marks the pool closed and lets the services finish asynchronously.
 */
#include "app/ui/window/main_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <chrono>

#include "app/domain/value_errors.h"
#include "app/platform/app_data_paths.h"
#include "app/platform/free_memory.h"
#include "app/platform/home_folder.h"
#include "app/runtime/composition.h"
#include "app/services/account/account_presentation.h"
#include "app/services/account/quota_sync.h"
#include "app/services/rename/batch_rename_controller.h"
#include "app/storage/history_fingerprint.h"
#include "app/storage/local_history.h"
#include "app/storage/local_preferences.h"
#include "app/storage/owner_only_permissions.h"
#include "app/theme/style_sheet.h"
#include "app/ui/account/account_controller.h"
#include "app/ui/account/account_header.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/download/download_workspace.h"
#include "app/ui/download/material_input.h"
#include "app/ui/download/submission_dialogs.h"
#include "app/ui/download/task_detail_drawer.h"
#include "app/ui/download/task_list.h"
#include "app/ui/product/product_collection_wiring.h"
#include "app/ui/rename/batch_rename_page.h"
#include "app/ui/widgets/contact_footer.h"
#include "app/ui/widgets/icons.h"
#include "app/ui/widgets/legal_link_bar.h"
#include "app/ui/window/window_geometry.h"

namespace kovra {
namespace {

// Both files sit in the state folder next to the history file and are also listed among the state
// paths given to the workspace.
constexpr std::string_view RENAME_JOURNAL_FILE = "rename-journal.json";
constexpr std::string_view PRODUCT_HISTORY_FILE = "product-collection.json";

// Seconds on the steady clock, counted from an arbitrary epoch. Only differences mean anything,
// and changes to the wall clock do not affect them. This is the default quota-sync clock.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

MainWindow::MainWindow(std::shared_ptr<DesktopServices> services, MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)), options_(std::move(options)) {
  // These types are carried by signals that may be delivered through queued connections, which
  // need the types registered.
  qRegisterMetaType<DownloadTask>();
  qRegisterMetaType<QuotaSummary>();
  setWindowTitle(QStringLiteral("RudadAzIvuzireduv ") + qt_text(APP_VERSION));
  setWindowIcon(application_icon());
  // Start-up fits both to the screen the window opens on (place_on_screen).
  setMinimumSize(WINDOW_MINIMUM_SIZE);
  resize(WINDOW_PREFERRED_SIZE);

  // An unset or empty override both fall back to the default location under the home folder.
  history_path_ = options_.history_path && !options_.history_path->empty()
                      ? *options_.history_path
                      : default_history_path(current_home_folder());
  // Every other state file and folder is derived from the history file's parent folder.
  const std::filesystem::path state_folder = history_path_.parent_path();
  tighten_state_folders({state_folder, state_folder / PRODUCT_BROWSER_FOLDER});
  // Saved by the download page's writer, which never waits for the key
  // store either: the start-up reading below obtains the key on a worker.
  history_store_ = std::make_shared<LocalHistoryStore>(
      history_path_, LocalHistoryStoreOptions{.protector = options_.history_protector, .seal_in_process_only = true});
  submission_dialogs_ =
      options_.submission_dialogs ? options_.submission_dialogs : std::make_shared<SubmissionDialogs>();

  const std::filesystem::path preferences_path = options_.preferences_path && !options_.preferences_path->empty()
                                                     ? *options_.preferences_path
                                                     : state_folder / PREFERENCES_FILE_NAME;
  preferences_store_ = std::make_unique<LocalPreferencesStore>(preferences_path);
  // Read synchronously here and used twice: by the widgets and again when the history read on the
  // worker is adopted.
  std::optional<std::filesystem::path> preferred_output = preferences_store_->load_output_dir();

  // Parented to the window. Its errors, like those of the account and purchase objects, end up in
  // the notice line.
  pool_ = new CallPool(this, options_.call_executor);
  pool_->set_error_sink([this](const std::exception_ptr& error) { show_error(error); });

  startup_reconnect_timer = new QTimer(this);
  quota_sync_timer = new QTimer(this);
  announcement_timer = new QTimer(this);
  announcement_timer->setInterval(ANNOUNCEMENT_REFRESH_INTERVAL_MS);
  // A repeating poll. The first fetch is triggered separately at start-up, so the user does not
  // wait one whole interval.
  connect(announcement_timer, &QTimer::timeout, this, [this] { guarded([this] { refresh_announcement(); }); });
  history_flush_timer = new QTimer(this);
  close_retry_timer = new QTimer(this);
  close_retry_timer->setSingleShot(true);
  close_retry_timer->setInterval(CLOSE_RETRY_DELAY_MS);
  // Calling close() again reruns closeEvent, which asks the tools once more whether they can stop.
  connect(close_retry_timer, &QTimer::timeout, this, [this] { close(); });

  const std::shared_ptr<WindowPrompts> prompts =
      options_.prompts ? options_.prompts : std::make_shared<WindowPrompts>();
  const UrlOpener opener = options_.url_opener ? options_.url_opener : UrlOpener(open_with_desktop);

  StatePaths state_paths;
  state_paths.files = {history_path_, preferences_path, state_folder / RENAME_JOURNAL_FILE,
                       state_folder / HISTORY_FINGERPRINT_KEY_FILE_NAME, state_folder / PRODUCT_HISTORY_FILE};
  state_paths.folders = {current_home_folder() / LOCAL_STATE_FOLDER_NAME, platform::application_state_folder(),
                         state_folder / PRODUCT_BROWSER_FOLDER};
  // Created before the widgets exist. The widgets are attached further down, once `build_widgets`
  // has made them and `account_` and `purchase_` are set, because the hooks call into those two.
  workspace_ = new DownloadWorkspace(
      *services_->task_service(),
      WorkspaceStores{history_store_, options_.history_executor, preferences_store_.get(), nullptr, std::nullopt},
      submission_dialogs_, prompts, opener, std::move(state_paths), this);
  build_widgets(preferred_output);

  // `purchase_` is still unset at this point. The hooks that use it read the member only when they
  // are called, not when they are built.
  account_ = new AccountController(
      services_->session_service(), *services_->task_service(), *pool_,
      AccountView{this, header, reconnect_button, account_navigation_label, startup_reconnect_timer, quota_sync_timer},
      AccountHooks{.set_notice = [this](const QString& text, const QString& role) { set_notice(text, role); },
                   .sync_primary_action = [this] { workspace_->sync_primary_action(); },
                   .refresh_metrics = [this] { workspace_->refresh_metrics(); },
                   .page_working = [this] { return workspace_->page_working(); },
                   .active_task_ids = [this] { return workspace_->active_task_ids(); },
                   .close_subscription = [this] { purchase_->close_subscription(); },
                   .subscription_open = [this] { return purchase_->is_open(); },
                   .refresh_subscription_account = [this] { purchase_->refresh_subscription_account(); }},
      AccountClocks{
          .quota_sync_clock = options_.quota_sync_clock ? options_.quota_sync_clock : monotonic_seconds,
          .quota_sync_jitter_seconds = options_.quota_sync_jitter_seconds ? options_.quota_sync_jitter_seconds
                                                                          : random_quota_sync_jitter_seconds,
          .reconnect_factor = options_.reconnect_factor ? options_.reconnect_factor : random_reconnect_factor},
      prompts, options_.sign_in_prompt ? options_.sign_in_prompt : SignInPrompt(run_login_dialog), opener, this);
  account_->set_error_sink([this](const std::exception_ptr& error) { show_error(error); });
  purchase_ = new PurchaseSession(*account_, services_->session_service(), this, header,
                                  options_.subscription_window_factory, this);
  purchase_->set_error_sink([this](const std::exception_ptr& error) { show_error(error); });

  workspace_->attach(
      WorkspaceView{this, material_input, task_list, detail_drawer, aggregate_progress, body, bottom_action_bar,
                    notice_label, history_flush_timer},
      WorkspaceHooks{.set_notice = [this](const QString& text, const QString& role) { set_notice(text, role); },
                     .account = [this] { return account_->account(); },
                     .account_busy = [this] { return account_->busy(); },
                     .show_login_dialog = [this] { account_->show_login_dialog(); },
                     .show_subscription = [this] { purchase_->show_subscription(); },
                     .update_density = [this] { update_workspace_density(); },
                     .refresh_rename_protection =
                         [this] {
                           // Empty until `install_tool_workspaces` stores the rename tool, which
                           // is why it is tested.
                           if (rename_tool_.refresh_protection) rename_tool_.refresh_protection();
                         },
                     .idle_notice = [this] { return account_->idle_notice(); }});

  // The tools are installed before the signals are connected and before the history is read, so
  // the rename page and its callbacks exist when workspace events begin.
  install_tool_workspaces();
  connect_signals();
  follow_service_reachability();
  read_history_off_thread(preferred_output);
  update_workspace_density();
  account_->apply_account(account_->account());
  if (services_->api_client() && services_->api_client()->offers_announcement()) {
    announcement_timer->start();
    // Queued for the event loop, so the first fetch runs once construction has finished.
    QTimer::singleShot(0, this, [this] { guarded([this] { refresh_announcement(); }); });
  }
  QTimer::singleShot(0, this, [this] { guarded([this] { account_->retry_startup_connection(); }); });
  workspace_->refresh_metrics();
  // Deferred so that the overlays are placed after layout has given the widgets their real sizes.
  QTimer::singleShot(0, this, [this] { position_footer_overlays(); });
}

MainWindow::~MainWindow() {
  // The client's threads hand no more news to a window that is going.
  if (const auto& reachability = services_->reachability()) reachability->set_listener({});
}

void MainWindow::follow_service_reachability() {
  const std::shared_ptr<ServiceReachability>& reachability = services_->reachability();
  // Without a reachability object, the workspace gets no reachability update from here.
  if (!reachability) return;
  // The news comes on the thread of the exchange; the page takes it on the
  // UI thread, in the order it came.
  DownloadWorkspace* work = workspace_;
  reachability->set_listener([this, work](bool reachable) {
    QMetaObject::invokeMethod(
        work, [this, work, reachable] { guarded([&] { work->set_service_reachable(reachable); }); },
        Qt::QueuedConnection);
  });
  // The listener is installed before the current state is read. A change in between arrives
  // through the queue after this call, so the newest value is the one that stays.
  workspace_->set_service_reachable(reachability->reachable());
}

void MainWindow::read_history_off_thread(const std::optional<std::filesystem::path>& preferred_output) {
  // The job keeps what it reads from alive, should the window go first.
  pool_->start(
      [history = history_store_, engine = services_->task_service(), given = options_.history_fingerprint_service,
       key_file = history_path_.parent_path() / HISTORY_FINGERPRINT_KEY_FILE_NAME]() -> std::any {
        // Handed over by pointer, so that a long history is not copied.
        return std::make_shared<StartupHistory>(read_startup_history(*history, *engine, given, key_file));
      },
      [this, preferred_output](const std::any& result) {
        // The `std::any` holds a `shared_ptr` to the history, which is moved into the workspace
        // rather than copied.
        workspace_->adopt_history(std::move(*std::any_cast<std::shared_ptr<StartupHistory>>(result)),
                                  preferred_output);
        // Reading a long history freed much among what stays (a few ms
        // for 10,000 tasks).
        platform::release_free_memory();
      },
      // The history stays unread and unsaved for this run; the file is kept.
      [this](const std::exception_ptr& error) { show_error(error); });
}

std::vector<DownloadTask> MainWindow::tasks() const { return workspace_->tasks(); }

void MainWindow::clear_local_history() { workspace_->clear_local_history(); }

void MainWindow::guarded(const std::function<void()>& body) {
  // Every slot goes through here, so an exception never leaves a Qt slot into the event loop; the
  // user sees it as a notice instead.
  run_guarded([this](const std::exception_ptr& error) { show_error(error); }, body);
}

void MainWindow::show_error(const std::exception_ptr& error) {
  // `INTERNAL_ERROR` is passed as the fallback code for errors that are not client errors.
  const ClientError client_error = client_error_of(error, ErrorCode::INTERNAL_ERROR);
  set_notice(qt_text(client_error.user_message()), QStringLiteral("error"));
}

void MainWindow::set_notice(const QString& text, const QString& role) {
  notice_label->setText(text);
  // The role, such as "error", is set as a widget property that the style sheet can select on.
  set_style_property(notice_label, "role", role);
}

void MainWindow::connect_signals() {
  TaskService* tasks = services_->task_service().get();
  DownloadWorkspace* work = workspace_;
  AccountController* account = account_;
  // Turns a `TaskService` member that takes a task id into a slot. For example, pause_requested
  // with "42" calls tasks->pause("42"), with the id converted to UTF-8.
  const auto task_call = [this, tasks](void (TaskService::*operation)(const std::string&)) {
    return
        [this, tasks, operation](const QString& task_id) { guarded([&] { (tasks->*operation)(utf8_text(task_id)); }); };
  };

  connect(material_input, &MaterialInputCard::process_requested, this,
          [this, work] { guarded([work] { work->process_materials(); }); });
  connect(material_input, &MaterialInputCard::open_directory_requested, this,
          [this, work](const QString& path) { guarded([&] { work->open_directory(utf8_text(path)); }); });
  connect(material_input, &MaterialInputCard::output_directory_changed, this,
          [this, work](const QString& path) { guarded([&] { work->remember_output_directory(utf8_text(path)); }); });
  connect(header, &AccountHeader::login_requested, this,
          [this, account] { guarded([account] { account->show_login_dialog(); }); });
  connect(header, &AccountHeader::account_requested, this,
          [this, account] { guarded([account] { account->show_account(); }); });
  connect(header, &AccountHeader::subscription_requested, this,
          [this] { guarded([this] { purchase_->show_subscription(); }); });
  connect(header, &AccountHeader::logout_requested, this,
          [this, account] { guarded([account] { account->confirm_logout(); }); });
  connect(header->legal_link_bar, &LegalLinkBar::link_requested, this,
          [this, account](const QString& url) { guarded([&] { account->open_legal_link(url); }); });
  connect(tasks, &TaskService::task_created, this,
          [this, work](const DownloadTask& task) { guarded([&] { work->on_task_created(task); }); });
  connect(tasks, &TaskService::task_updated, this,
          [this, work](const DownloadTask& task) { guarded([&] { work->on_task_updated(task); }); });
  connect(tasks, &TaskService::quota_updated, this,
          [this, account](const QuotaSummary& summary) { guarded([&] { account->on_quota_updated(summary); }); });
  connect(tasks, &TaskService::session_invalidated, this,
          [this, account] { guarded([account] { account->restore_account(); }); });
  connect(task_list, &TaskList::play_requested, this,
          [this, work](const QString& id) { guarded([&] { work->play_task_video(id); }); });
  connect(task_list, &TaskList::open_location_requested, this,
          [this, work](const QString& id) { guarded([&] { work->open_task_location(id); }); });
  connect(task_list, &TaskList::details_requested, this,
          [this, work](const QString& id) { guarded([&] { work->show_task_detail(id); }); });
  connect(task_list, &TaskList::pause_requested, this, task_call(&TaskService::pause));
  connect(task_list, &TaskList::resume_requested, this, task_call(&TaskService::resume));
  connect(task_list, &TaskList::retry_requested, this,
          [this, work](const QString& id) { guarded([&] { work->retry_task(id); }); });
  connect(task_list, &TaskList::cancel_requested, this, task_call(&TaskService::cancel));
  connect(task_list, &TaskList::clear_history_requested, this,
          [this, work] { guarded([work] { work->confirm_clear_history(); }); });
  // Hiding the drawer needs no workspace logic, so it is connected straight to the drawer's own
  // slot.
  connect(detail_drawer, &TaskDetailDrawer::close_requested, detail_drawer, &QWidget::hide);
  connect(detail_drawer, &TaskDetailDrawer::retry_requested, this,
          [this, work](const QString& id) { guarded([&] { work->retry_task(id); }); });
}

void MainWindow::show_workspace(int page) {
  // Page indexes are 0 for downloads, 1 for rename and 2 for product collection, matching the
  // order of the tab buttons, of which only one is checked.
  workspace_stack->setCurrentIndex(page);
  const std::array<QPushButton*, 3> tabs{download_tab_button, rename_tab_button, product_tab_button};
  for (int number = 0; number < 3; ++number) tabs[static_cast<std::size_t>(number)]->setChecked(number == page);
  rename_privacy_label->setText(QStringLiteral("免费工具 · 不消耗解析额度"));
  rename_privacy_label->setVisible(page == 1 || page == 2);
  product_usage_label->setVisible(page == 2);
  // Showing the rename page refreshes its preview, if the tool supplied a preview callback.
  if (page == 1 && rename_tool_.request_preview) rename_tool_.request_preview();
}

void MainWindow::install_tool_workspaces() {
  // The product collection controller comes first: the close asks it first.
  // Its page starts from the download card's save folder; a folder the card
  // cannot read (a "~user" that does not exist) leaves the page its own
  // default rather than failing the window's start-up.
  std::optional<std::filesystem::path> product_output;
  try {
    // Only a `ClientError` is caught; any other exception from reading the path propagates out of
    // the constructor.
    product_output = material_input->output_path();
  } catch (const ClientError&) {
    product_output.reset();
  }
  auto* product_page = new ProductCollectionPage(product_output);
  const std::filesystem::path product_history = history_path_.parent_path() / PRODUCT_HISTORY_FILE;
#if !KOVRA_PACKAGED_BUILD
  // Injected product services, when given, replace the default controller.
  if (options_.product_services) {
    product_controller =
        new ProductCollectionController(*product_page, product_history, options_.product_services(), this);
    connect_product_collection_page(*product_page, *product_controller);
  }
#endif
  if (!product_controller) product_controller = make_product_collection_controller(*product_page, product_history, this);
  ProductCollectionController* product = product_controller;
  // The page replaces stack index 2. The close callback reports whether the controller allows the
  // window to close.
  install_product_workspace({.page = product_page, .close = [product] { return product->close(); }});

  // The rename controller queues its journal check for the event loop, so it
  // runs before the first announcement fetch and account restore.
  auto* page = new BatchRenamePage();
  const std::filesystem::path journal = history_path_.parent_path() / RENAME_JOURNAL_FILE;
  DownloadWorkspace* work = workspace_;
  // These callbacks hold the workspace by raw pointer, which the window owns for the controller's
  // whole life.
  BatchRenameController::CompletedPaths completed = [work] { return work->completed_paths(); };
  BatchRenameController::ProtectedPaths in_use = [work](const std::vector<std::filesystem::path>& candidates) {
    return work->protected_paths(candidates);
  };
  BatchRenameController::ApplyMappings apply = [work](const std::vector<rename::RenameResult>& results) {
    return work->apply_mappings(results);
  };
#if !KOVRA_PACKAGED_BUILD
  if (options_.rename_seams) {
    rename_controller = new BatchRenameController(*page, options_.rename_seams(journal), std::move(completed),
                                                  std::move(in_use), std::move(apply), this);
  }
#endif
  if (!rename_controller) {
    rename_controller =
        new BatchRenameController(*page, journal, std::move(completed), std::move(in_use), std::move(apply), this);
  }
  BatchRenameController* rename = rename_controller;
  // The fields are, in order: page, close check, preview request and protection refresh.
  install_rename_workspace({page, [rename] { return rename->close(); }, [rename] { rename->request_preview(); },
                            [rename] { rename->refresh_protection(); }});
}

void MainWindow::replace_page(int index, QWidget*& slot, QWidget* page) {
  // A null page keeps the current one in place.
  if (!page) return;
  workspace_stack->removeWidget(slot);
  // Deleted later rather than immediately, so the old page is not freed while it may still be
  // handling the current event. Inserting at the same index keeps the tab-to-page mapping.
  slot->deleteLater();
  slot = page;
  workspace_stack->insertWidget(index, page);
}

void MainWindow::install_rename_workspace(WorkspaceTool tool) {
  replace_page(1, batch_rename_page, tool.page);
  rename_tool_ = std::move(tool);
}

void MainWindow::install_product_workspace(WorkspaceTool tool) {
  replace_page(2, product_collection_page, tool.page);
  product_tool_ = std::move(tool);
}

// ---- The announcement poll ----

void MainWindow::refresh_announcement() {
  // Skipped while the window is closing or while a fetch is still running, so a slow fetch is
  // never overlapped by the next tick.
  if (pool_->closed() || announcement_fetch_inflight_) return;
  const std::shared_ptr<BackendClient> client = services_->api_client();
  // Polling stops for good once the client is gone or no longer offers announcements.
  if (!client || !client->offers_announcement()) {
    announcement_timer->stop();
    return;
  }
  // Reset by the last callback passed to `start`.
  announcement_fetch_inflight_ = true;
  pool_->start([client] { return std::any(client->announcement()); },
               [this](const std::any& result) {
                 // A result that arrives after closing has begun is ignored.
                 if (pool_->closed()) return;
                 // A result that is not a string leaves the line unchanged.
                 if (const auto* text = std::any_cast<std::string>(&result))
                   task_list->set_announcement(qt_text(*text));
               },
               [](const std::exception_ptr&) {
                 // A failed fetch keeps the line as it was; the next tick tries again.
               },
               [this] { announcement_fetch_inflight_ = false; });
}

// ---- Footer links ----

bool MainWindow::open_official_website(const QString& url) {
  // Only the exact official address is opened. Anything else returns false without calling the
  // opener; otherwise the opener's own result is returned.
  if (url != official_website_url()) return false;
  return (options_.url_opener ? options_.url_opener : UrlOpener(open_with_desktop))(QUrl(url));
}

bool MainWindow::open_tutorial_video(const QString& url) {
  if (url != official_tutorial_url()) return false;
  return (options_.url_opener ? options_.url_opener : UrlOpener(open_with_desktop))(QUrl(url));
}

// ---- Window events ----

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Each step checks that the widgets it uses exist, so the handler can run before `build_widgets`
  // has created them.
  if (task_list) update_workspace_density();
  if (detail_drawer && workspace_) workspace_->position_detail_drawer();
  if (footer_credit_label) position_footer_overlays();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The tools may refuse while their worker still changes files; the close
  // is then tried again shortly, as often as needed.
  for (WorkspaceTool* tool : {&product_tool_, &rename_tool_}) {
    // The product tool is asked first and the rename tool second; the first refusal stops the
    // close.
    if (tool->close && !tool->close()) {
      event->ignore();
      close_retry_timer->start();
      return;
    }
  }
  announcement_timer->stop();
  guarded([this] {
    // Both run inside one guard, so an exception from `account_->close()` skips persisting history
    // for this attempt but not the steps after it.
    account_->close();
    workspace_->persist_history();
  });
  // The pool is closed, and the services are told to finish, only on the first close that gets
  // this far. A later close skips both.
  if (!pool_->closed()) {
    pool_->mark_closed();
    // The unfinished events are handed to `close_async`, which receives them so it can wait for
    // that outstanding pool work.
    const std::vector<std::shared_ptr<CompletionEvent>> wait_for = pool_->unfinished_events();
    guarded([this, &wait_for] { services_->close_async(wait_for); });
  }
  // The program may end once the window is closed: the last save is on
  // disk before that.
  guarded([this] { workspace_->finish_history_writes(); });
  // The base handler accepts the event, and the window closes.
  QMainWindow::closeEvent(event);
}

}  // namespace kovra

// The window's widget tree, its density on low screens and the placing of
// the two footer links that float over the bottom bar.

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/theme/colors.h"
#include "app/ui/account/account_controller.h"
#include "app/ui/account/account_header.h"
#include "app/ui/download/download_workspace.h"
#include "app/ui/download/material_input.h"
#include "app/ui/download/task_detail_drawer.h"
#include "app/ui/download/task_list.h"
#include "app/ui/widgets/contact_footer.h"
#include "app/ui/widgets/icons.h"
#include "app/ui/window/main_window.h"

namespace kovra {
namespace {

const char* const NAVIGATION_STYLE =
    "QFrame#workspaceNavigation { background: white; border-bottom: 1px solid #E2E8F0; }"
    "QFrame#workspaceNavigation QPushButton { border: 1px solid #E2E8F0; border-radius: 10px; background: #F8FAFC; "
    "color: #475569; padding: 5px 12px; font-weight: 600; }"
    "QFrame#workspaceNavigation QPushButton:hover { background: #EEF2FF; border-color: #C7D2FE; }"
    "QFrame#workspaceNavigation QPushButton:checked { color: white; background: #4F46E5; border-color: #4F46E5; }";

const char* const HINT_STYLE = "color: #64748B; font-size: 11px;";

constexpr int BODY_SIDE_MARGIN = 26;  // the download page's left and right margin
constexpr int DRAWER_EDGE = 12;       // the drawer's distance from the page's right edge
constexpr int DRAWER_GAP = 12;        // between the docked drawer and the column beside it

QPushButton* tab_button(const QString& text) {
  auto* button = new QPushButton(text);
  button->setCheckable(true);
  button->setFixedSize(124, 38);
  button->setCursor(Qt::PointingHandCursor);
  auto* shadow = new QGraphicsDropShadowEffect(button);
  shadow->setBlurRadius(10);
  shadow->setOffset(0, 3);
  shadow->setColor(QColor(49, 46, 129, 35));
  button->setGraphicsEffect(shadow);
  return button;
}

// Shown in a tool tab until its page is installed.
QWidget* placeholder_page() {
  auto* page = new QFrame();
  auto* layout = new QVBoxLayout(page);
  auto* label = new QLabel(QStringLiteral("该功能正在准备中"));
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QString::fromLatin1(HINT_STYLE));
  layout->addWidget(label);
  return page;
}

// Content under a scroll area. Word-wrapped labels give its layout a
// height for each width, which the scroll area would take as the least
// height and scroll for; the content takes the height it is given, down to
// its layout's minimum.
class ScrolledContent final : public QWidget {
 public:
  int heightForWidth(int) const override { return -1; }
};

QScrollArea* scroll_area(const char* object_name, QWidget* content) {
  auto* area = new QScrollArea();
  area->setObjectName(QString::fromLatin1(object_name));
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setWidget(content);
  return area;
}

// A line of the bottom bar: as wide as its whole text where the bar has
// room, wrapped where a narrow window leaves it less (a word-wrapped label
// alone would ask for a fraction of that width and wrap everywhere).
class StatusLine final : public QLabel {
 public:
  QSize sizeHint() const override {
    ensurePolished();
    const QMargins margins = contentsMargins();
    const int whole = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 2 * margin() + 1;
    const int width = std::max(QLabel::sizeHint().width(), whole);
    return QSize(width, heightForWidth(width));
  }
};

// The workspace pages, asking only for the room of the page on show: a tool
// page's larger minimum would otherwise hold the download page, and with it
// its bottom bar, taller than a small screen.
class CurrentPageStack final : public QStackedWidget {
 public:
  CurrentPageStack() {
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
  }
  QSize sizeHint() const override {
    const QWidget* page = currentWidget();
    return page ? page->sizeHint() : QStackedWidget::sizeHint();
  }
  QSize minimumSizeHint() const override {
    const QWidget* page = currentWidget();
    return page ? page->minimumSizeHint().expandedTo(page->minimumSize()) : QSize();
  }
};

}  // namespace

void MainWindow::build_widgets(const std::optional<std::filesystem::path>& preferred_output) {
  // The window may be smaller than its content on a small or scaled screen
  // (see window_geometry.h). The header stays on top (it wraps where it is
  // narrow) and the download page's bottom bar at the bottom; what lies
  // between them keeps its smallest usable size and scrolls instead of being
  // squeezed over itself: the download page's card and task list in the
  // page, a tool page with the tabs above it.
  auto* root = new QWidget();
  root->setObjectName(QStringLiteral("appRoot"));
  auto* root_layout = new QVBoxLayout(root);
  root_layout->setContentsMargins(0, 0, 0, 0);
  root_layout->setSpacing(0);
  setCentralWidget(root);

  header = new AccountHeader();
  root_layout->addWidget(header);

  auto* pages = new ScrolledContent();
  auto* pages_layout = new QVBoxLayout(pages);
  pages_layout->setContentsMargins(0, 0, 0, 0);
  pages_layout->setSpacing(0);
  root_layout->addWidget(scroll_area("appViewport", pages), 1);

  auto* navigation = new QFrame();
  navigation->setObjectName(QStringLiteral("workspaceNavigation"));
  auto* navigation_layout = new QHBoxLayout(navigation);
  navigation_layout->setContentsMargins(26, 8, 26, 10);
  navigation_layout->setSpacing(12);
  download_tab_button = tab_button(QStringLiteral("素材下载"));
  rename_tab_button = tab_button(QStringLiteral("批量改名"));
  product_tab_button = tab_button(QStringLiteral("商品采集"));
  for (QPushButton* tab : {download_tab_button, rename_tab_button, product_tab_button})
    navigation_layout->addWidget(tab);
  download_tab_button->setChecked(true);
  navigation_layout->addStretch();
  account_navigation_label = new QLabel();
  account_navigation_label->setTextFormat(Qt::PlainText);
  account_navigation_label->setWordWrap(true);
  account_navigation_label->setMaximumWidth(500);
  account_navigation_label->hide();
  navigation_layout->addWidget(account_navigation_label);
  product_usage_label = new QLabel(QStringLiteral("仅供学习及采集已获得授权的商品数据"));
  product_usage_label->setStyleSheet(QString::fromLatin1(HINT_STYLE));
  product_usage_label->setWordWrap(true);
  product_usage_label->hide();
  navigation_layout->addWidget(product_usage_label);
  rename_privacy_label = new QLabel();
  rename_privacy_label->setStyleSheet(QString::fromLatin1(HINT_STYLE));
  rename_privacy_label->hide();
  navigation_layout->addWidget(rename_privacy_label);
  navigation->setStyleSheet(QString::fromLatin1(NAVIGATION_STYLE));
  pages_layout->addWidget(navigation);

  workspace_stack = new CurrentPageStack();
  pages_layout->addWidget(workspace_stack, 1);

  body = new QFrame();
  auto* body_layout = new QVBoxLayout(body);
  body_layout->setContentsMargins(BODY_SIDE_MARGIN, 10, BODY_SIDE_MARGIN, 8);
  body_layout->setSpacing(8);
  workspace_stack->addWidget(body);

  auto* page_content = new ScrolledContent();
  page_layout_ = new QVBoxLayout(page_content);
  page_layout_->setContentsMargins(0, 0, 0, 0);
  page_layout_->setSpacing(8);
  body_layout->addWidget(scroll_area("downloadPageContent", page_content), 1);
  material_input = new MaterialInputCard(preferred_output);
  page_layout_->addWidget(material_input, 3);
  task_list = new TaskList();
  page_layout_->addWidget(task_list, 2);

  detail_drawer = new TaskDetailDrawer(body);
  detail_drawer->hide();
  detail_drawer->installEventFilter(this);

  build_bottom_bar(body_layout);

  batch_rename_page = placeholder_page();
  workspace_stack->addWidget(batch_rename_page);
  connect(download_tab_button, &QPushButton::clicked, this, [this] { guarded([this] { show_workspace(0); }); });
  connect(rename_tab_button, &QPushButton::clicked, this, [this] { guarded([this] { show_workspace(1); }); });

  product_collection_page = placeholder_page();
  workspace_stack->addWidget(product_collection_page);
  connect(product_tab_button, &QPushButton::clicked, this, [this] { guarded([this] { show_workspace(2); }); });
  workspace_stack->setCurrentIndex(0);
}

void MainWindow::build_bottom_bar(QVBoxLayout* body_layout) {
  bottom_action_bar = new QFrame();
  bottom_action_bar->setObjectName(QStringLiteral("bottomActionBar"));
  bottom_action_bar->setMinimumHeight(66);
  auto* layout = new QHBoxLayout(bottom_action_bar);
  layout->setContentsMargins(14, 4, 10, 20);
  layout->setSpacing(9);

  auto* service_icon = new QLabel();
  service_icon->setFixedSize(18, 18);
  service_icon->setAlignment(Qt::AlignCenter);
  service_icon->setPixmap(icon_pixmap(QStringLiteral("cloud"), 17, color("success")));
  layout->addWidget(service_icon);

  // The two lines wrap rather than widen the bar beyond a narrow window.
  auto* status = new QVBoxLayout();
  status->setSpacing(0);
  notice_label = new StatusLine();
  notice_label->setObjectName(QStringLiteral("workspaceNotice"));
  notice_label->setTextFormat(Qt::PlainText);
  notice_label->setWordWrap(true);
  status->addWidget(notice_label);
  privacy_label = new StatusLine();
  privacy_label->setText(QStringLiteral("历史记录仅保存在本机 · 不上传素材内容或下载记录"));
  privacy_label->setObjectName(QStringLiteral("privacyStatus"));
  privacy_label->setWordWrap(true);
  status->addWidget(privacy_label);
  layout->addLayout(status);

  reconnect_button = new QPushButton(QStringLiteral("重新连接"));
  reconnect_button->setObjectName(QStringLiteral("startupReconnectButton"));
  reconnect_button->setFixedHeight(28);
  reconnect_button->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 9px; font-size: 11px; }"));
  reconnect_button->hide();
  connect(reconnect_button, &QPushButton::clicked, this,
          [this] { guarded([this] { account_controller().reconnect_account(); }); });
  layout->addWidget(reconnect_button);
  layout->addStretch();

  aggregate_progress = new QProgressBar();
  aggregate_progress->setRange(0, 100);
  aggregate_progress->setFormat(QStringLiteral("%p%"));
  aggregate_progress->setTextVisible(true);
  aggregate_progress->setFixedWidth(130);
  aggregate_progress->hide();
  layout->addWidget(aggregate_progress);

  material_input->primary_button->setParent(bottom_action_bar);
  layout->addWidget(material_input->primary_button);

  open_output_button =
      new QPushButton(QIcon(icon_pixmap(QStringLiteral("folder"), 16, color("muted"))), QStringLiteral("打开下载目录"));
  connect(open_output_button, &QPushButton::clicked, this,
          [this] { guarded([this] { download_workspace().open_output_folder(); }); });
  layout->addWidget(open_output_button);

  footer_credit_label = new ContactFooterLabel(bottom_action_bar);
  connect(footer_credit_label, &ContactFooterLabel::website_requested, this,
          [this](const QString& url) { open_official_website(url); });
  footer_credit_label->resize(footer_credit_label->sizeHint());
  footer_credit_label->raise();
  tutorial_link_label = new TutorialLinkLabel(bottom_action_bar);
  connect(tutorial_link_label, &TutorialLinkLabel::tutorial_requested, this,
          [this](const QString& url) { open_tutorial_video(url); });
  tutorial_link_label->resize(tutorial_link_label->sizeHint());
  tutorial_link_label->raise();

  body_layout->addWidget(bottom_action_bar);
}

void MainWindow::update_workspace_density() {
  const bool compact = height() < COMPACT_WINDOW_HEIGHT;
  const bool has_tasks = workspace_ && workspace_->has_tasks();
  // While tasks are listed the list is what the user follows: the card keeps
  // only its paste box at its smallest, the save row and its buttons, and
  // gives every other pixel to the rows.
  material_input->set_condensed(has_tasks);
  material_input->text_edit->setMinimumHeight(compact || has_tasks ? 52 : 120);
  // Activated, not only invalidated: the card's inner rows keep their old
  // sizes until their top layout is activated again.
  material_input->layout()->invalidate();
  material_input->layout()->activate();
  const int content_height = material_input->layout()->minimumSize().height();
  if (has_tasks) {
    material_input->setMinimumHeight(content_height);
    material_input->setMaximumHeight(content_height);
  } else {
    material_input->setMinimumHeight(std::max(compact ? 236 : 304, content_height));
    material_input->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  task_list->set_compact_workspace(compact);
  const int card_index = page_layout_->indexOf(material_input);
  const int list_index = page_layout_->indexOf(task_list);
  page_layout_->setStretch(card_index, has_tasks ? 0 : 3);
  page_layout_->setStretch(list_index, has_tasks ? 1 : 2);
  page_layout_->invalidate();
}

void MainWindow::dock_detail_drawer() {
  // An open drawer floats over the right part of the page; the list's
  // header and rows move out from under it, so no button of a row is
  // covered (rows that no longer fit scroll sideways).
  const bool open = !detail_drawer->isHidden();
  const int covered = detail_drawer->width() + DRAWER_EDGE + DRAWER_GAP - BODY_SIDE_MARGIN;
  task_list->reserve_right(open ? covered : 0);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == detail_drawer) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::Hide) dock_detail_drawer();
  }
  return QMainWindow::eventFilter(watched, event);
}

QRect MainWindow::footer_credit_geometry(QSize bar, QSize hint) {
  const int w = std::min(hint.width(), std::max(0, bar.width() - 24));
  const int h = std::min(hint.height(), bar.height());
  const int x = std::max(0, (bar.width() - w) / 2);
  const int y = std::max(0, bar.height() - h - 2);
  return QRect(x, y, w, h);
}

QRect MainWindow::tutorial_link_geometry(QSize bar, QSize hint, QRect button) {
  const int w = std::min(std::max(hint.width(), button.width()), std::max(0, bar.width() - 20));
  const int h = std::min(hint.height(), bar.height());
  const int centre = button.center().x();
  // Halves are floored toward minus infinity, as the sizes may be small.
  const auto floor_half = [](int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); };
  int x = centre - floor_half(w - 1);
  x = std::min(std::max(0, x), std::max(0, bar.width() - w - 10));
  const int y = std::max(0, bar.height() - h - 2);
  return QRect(x, y, w, h);
}

void MainWindow::position_footer_overlays() {
  const QSize bar = bottom_action_bar->size();
  footer_credit_label->setGeometry(footer_credit_geometry(bar, footer_credit_label->sizeHint()));
  footer_credit_label->raise();
  tutorial_link_label->setGeometry(
      tutorial_link_geometry(bar, tutorial_link_label->sizeHint(), open_output_button->geometry()));
  tutorial_link_label->raise();
}

}  // namespace kovra

/*
 * Tests the widgets that hand outside addresses to the rest of the program. The legal link list
 * accepts only its exact addresses, and the link bar turns clicks on allowed links into
 * link_requested signals instead of opening them itself. The tutorial and website labels turn left
 * presses into requests for their fixed addresses. The contact label loads its QR picture and fits
 * it into a 160 px box. Its popup shows on hover or show_qr and hides on leave or when its window
 * hides. popup_position keeps the popup inside the screen.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include "app/ui/widgets/contact_footer.h"
#include "app/ui/widgets/legal_link_bar.h"

namespace kovra {
namespace {

// Each listed address must be https and pass is_allowed_legal_url; the list's second entry is the
// terms page used below.
TEST(LegalLinkBarTest, AllowListIsExact) {
  const auto& links = legal_links();
  for (const auto& link : links) {
    EXPECT_TRUE(link.address.startsWith(QStringLiteral("https://"))) << link.address.toStdString();
    EXPECT_TRUE(is_allowed_legal_url(link.address));
  }
  const QString terms = links[1].address;
  EXPECT_TRUE(terms.endsWith(QStringLiteral("/terms")));
  // The check is exact string equality, so each near-miss is rejected: empty, a trailing slash, a
  // query, a fragment, a leading space, upper case, and a sibling path. The last one drops the
  // five letters of "terms" but keeps the slash.
  for (const QString& other : {QString(), terms + '/', terms + QStringLiteral("?a=1"), terms + QStringLiteral("#x"),
                               ' ' + terms, terms.toUpper(), terms.left(terms.size() - 5) + QStringLiteral("about")}) {
    EXPECT_FALSE(is_allowed_legal_url(other)) << other.toStdString();
  }
}

TEST(LegalLinkBarTest, ReadsAsFourLinksAndReportsOnlyAllowedOnes) {
  LegalLinkBar bar;
  QTextDocument document;
  // The label text is HTML, so it goes through QTextDocument to compare what a reader sees.
  document.setHtml(bar.link_label()->text());
  // The document's plain form turns the no-break spaces into spaces.
  EXPECT_EQ(document.toPlainText(), QStringLiteral("邀请好友获取时长奖励  ｜  《用户服务协议》  ｜  《免责声明》  ｜  《隐私政策》"));
  // Three separators join the four links.
  EXPECT_EQ(bar.link_label()->text().count(QStringLiteral("&nbsp;&nbsp;｜&nbsp;&nbsp;")), 3);
  // With openExternalLinks off, a click reaches the outside only through link_requested.
  EXPECT_FALSE(bar.link_label()->openExternalLinks());

  QSignalSpy requested(&bar, &LegalLinkBar::link_requested);
  // Emitting linkActivated stands for a click. Four allowed addresses, one foreign host and an
  // allowed address with an added slash go in. Only the four exact ones come out, in list order.
  for (const auto& link : legal_links()) Q_EMIT bar.link_label()->linkActivated(link.address);
  Q_EMIT bar.link_label()->linkActivated(QStringLiteral("https://evil.example/terms"));
  bar.request_link(legal_links()[0].address + '/');
  ASSERT_EQ(requested.count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(requested.at(i).at(0).toString(), legal_links()[i].address);
}

TEST(FooterLinksTest, LeftPressesBecomeRequestsForTheFixedAddresses) {
  TutorialLinkLabel tutorial;
  QSignalSpy tutorial_spy(&tutorial, &TutorialLinkLabel::tutorial_requested);
  // A right press, a middle press and a bare left release must all be ignored; only a left press
  // requests.
  QTest::mousePress(&tutorial, Qt::RightButton);
  QTest::mousePress(&tutorial, Qt::MiddleButton);
  QTest::mouseRelease(&tutorial, Qt::LeftButton);
  EXPECT_EQ(tutorial_spy.count(), 0);
  QTest::mousePress(&tutorial, Qt::LeftButton);
  ASSERT_EQ(tutorial_spy.count(), 1);
  EXPECT_EQ(tutorial_spy.at(0).at(0).toString(), official_tutorial_url());
  EXPECT_TRUE(official_tutorial_url().endsWith(QStringLiteral("/media/rudadazivuzireduv/usage-tutorial-20260726.mp4")));
  // Plain text format, so the label never renders its text as a link of its own.
  EXPECT_EQ(tutorial.textFormat(), Qt::PlainText);

  ContactFooterLabel footer;
  QSignalSpy website_spy(&footer, &ContactFooterLabel::website_requested);
  EXPECT_EQ(footer.website_label->text(), official_website_host());
  QTest::mousePress(footer.website_label, Qt::RightButton);
  // A press on the contact part of the footer must not request the website.
  QTest::mousePress(footer.contact_label, Qt::LeftButton);
  EXPECT_EQ(website_spy.count(), 0);
  QTest::mousePress(footer.website_label, Qt::LeftButton);
  ASSERT_EQ(website_spy.count(), 1);
  EXPECT_EQ(website_spy.at(0).at(0).toString(), official_website_url());
  EXPECT_EQ(official_website_url(), QStringLiteral("https://") + official_website_host() + '/');
  EXPECT_EQ(footer.accessibleName(), QStringLiteral("by：") + official_website_host() + QStringLiteral("，联系我们：") +
                                         QString::fromUtf8(CONTACT_HANDLE));
}

TEST(ContactLabelTest, PictureBesideTheProgram) {
  const std::filesystem::path path = contact_qr_path();
  // The picture is looked for as qrcode.png inside a folder named assets.
  EXPECT_EQ(path.filename(), "qrcode.png");
  EXPECT_EQ(path.parent_path().filename(), "assets");
  // The build stages the neutral placeholder beside the test program.
  detail::ContactQrLabel label;
  EXPECT_TRUE(label.qr_available());
  // The staged picture is fitted to a 160 by 160 popup pixmap.
  EXPECT_EQ(label.popup()->pixmap().size(), QSize(160, 160));
}

TEST(ContactLabelTest, PicturesAreFittedIntoTheQrBox) {
  QTemporaryDir folder;
  const auto write = [&](const char* name, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    const QString path = folder.filePath(QString::fromLatin1(name));
    EXPECT_TRUE(image.save(path));
    return std::filesystem::path(path.toStdString());
  };
  // Pictures scale to fit the 160 px box with their proportions kept: 400x200 becomes 160x80, and
  // a smaller 80x80 picture is enlarged to 160x160.
  EXPECT_EQ(detail::ContactQrLabel(nullptr, write("wide.png", {400, 200})).popup()->pixmap().size(), QSize(160, 80));
  EXPECT_EQ(detail::ContactQrLabel(nullptr, write("small.png", {80, 80})).popup()->pixmap().size(), QSize(160, 160));
}

TEST(ContactLabelTest, WithoutAPictureHoveringShowsNothing) {
  QTemporaryDir folder;
  const std::filesystem::path missing = folder.filePath(QStringLiteral("none.png")).toStdString();
  const std::filesystem::path directory = folder.path().toStdString();
  std::filesystem::path broken = folder.filePath(QStringLiteral("broken.png")).toStdString();
  QFile file(QString::fromStdString(broken.string()));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a picture");
  file.close();
  // A missing file, a directory and a file that is not an image all leave qr_available false.
  // Entering the label then shows no popup, and the label still shows the contact text.
  for (const auto& path : {missing, directory, broken}) {
    QWidget window;
    auto* label = new detail::ContactQrLabel(&window, path);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(label->qr_available());
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(label, &enter);
    EXPECT_TRUE(label->popup()->isHidden());
    EXPECT_EQ(label->text(), QStringLiteral("联系我们：") + QString::fromUtf8(CONTACT_HANDLE));
  }
}

TEST(ContactLabelTest, PopupFollowsThePointerAndTheLabel) {
  QWidget window;
  auto* label = new detail::ContactQrLabel(&window);
  label->move(300, 300);
  window.resize(800, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The popup is a child of the label's window, not of the label, so it can sit above the label.
  ASSERT_EQ(label->popup()->parent(), &window);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(label, &enter);
  EXPECT_TRUE(label->popup()->isVisible());
  const QPoint label_top = label->mapToGlobal(QPoint(0, 0));
  // QRect::bottom() is the popup's last row, so its bottom lies at the label's top minus 9, which
  // leaves 8 empty rows between the two.
  EXPECT_EQ(label->popup()->geometry().bottom(), label_top.y() - 8 - 1);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(label, &leave);
  EXPECT_FALSE(label->popup()->isVisible());

  // show_qr shows the popup without a hover, and hiding the window must hide it too.
  label->show_qr();
  EXPECT_TRUE(label->popup()->isVisible());
  window.hide();
  EXPECT_FALSE(label->popup()->isVisible());
}

TEST(ContactLabelTest, PopupPlacementRules) {
  using detail::ContactQrLabel;
  const QRect screen(0, 0, 1920, 1080);
  // Centred with the offset rounded toward negative infinity: (131 - 180) / 2 = -25.
  EXPECT_EQ(ContactQrLabel::popup_position({500, 500}, 131, {180, 180}, screen), QPoint(475, 312));
  EXPECT_EQ(ContactQrLabel::popup_position({-5, 500}, 0, {50, 50}, screen).x(), 0);  // -30 clamps to 0
  // x starts at 1890 - 90 = 1800, then is clamped to 1920 - 180 = 1740 so the popup ends at the
  // screen's right edge.
  EXPECT_EQ(ContactQrLabel::popup_position({1890, 500}, 0, {180, 50}, screen).x(), 1740);
  // -900 is first raised to 0 by the left limit, then lowered to 1920 - 2000 = -80 by the right
  // limit, which is applied last.
  EXPECT_EQ(ContactQrLabel::popup_position({100, 500}, 0, {2000, 50}, screen).x(), -80);  // right limit wins
  // 20 - 188 = -168 is clamped to the screen's top.
  EXPECT_EQ(ContactQrLabel::popup_position({500, 20}, 100, {180, 180}, screen).y(), 0);
  // With no screen there is no clamping, so y stays at 20 - 180 - 8.
  EXPECT_EQ(ContactQrLabel::popup_position({500, 20}, 100, {180, 180}, std::nullopt).y(), 20 - 188);
}

}  // namespace
}  // namespace kovra

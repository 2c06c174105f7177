// The product tab's page documents and page work: what counts as a
// document, and that the work and the tearing down of documents happen on
// their own thread, with the result back on the thread that asked, in the
// order given, and never after the work object is gone.

#include "app/services/product/page_documents.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>
#include <thread>

#include "tests/support/event_waits.h"
#include "tests/support/gate.h"

namespace kovra {
namespace {

using testing::Gate;

TEST(PageDocuments, OnlyAJsonObjectWithinItsLimitIsADocument) {
  const std::string chinese = "{\"t\":\"" + std::string("中文字符") + "\"}";  // 16 bytes of text, 4 characters
  struct Case {
    std::string text;
    std::size_t limit;
    bool document;
  };
  const std::vector<Case> cases{
      {R"({"url":"x","payloads":[]})", 100, true},
      {"[1,2]", 100, false},
      {"\"text\"", 100, false},
      {"{not json", 100, false},
      {R"({"a":1,"a":2})", 100, false},
      {R"({"u":"\ud800"})", 100, false},
      {chinese, chinese.size() - 6, true},  // more bytes than the limit, as many characters
      {chinese, 11, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_page_document(c.text, c.limit).has_value(), c.document) << c.text << " " << c.limit;
    EXPECT_EQ(read_page_document(QString::fromStdString(c.text), c.limit).has_value(), c.document)
        << "as the engine hands it over: " << c.text << " " << c.limit;
  }
}

// The engine's text is measured in characters before it is converted: a
// text of surrogate pairs may have twice as many UTF-16 units as its limit.
TEST(PageDocuments, AnAnswerAsTheEngineHandsItOverCountsCharactersNotUnits) {
  const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two units
  const QString lone(QChar(0xD800));
  const auto object_of = [](const QString& text) {  // {"t":"<text>"}: 8 characters around it
    return QStringLiteral("{\"t\":\"") + text + QStringLiteral("\"}");
  };
  struct Case {
    QString answer;
    std::size_t limit;
    bool document;
  };
  const Case cases[] = {
      {object_of(QStringLiteral("abcd")), 12, true},
      {object_of(QStringLiteral("abcde")), 12, false},
      {object_of(pair.repeated(4)), 12, true},
      {object_of(pair.repeated(4) + QLatin1Char('a')), 12, false},
      {object_of(pair.repeated(3) + QStringLiteral("ab")), 12, false},
      // A lone surrogate is a character of its own.
      {object_of(lone + QStringLiteral("abc")), 12, true},
      {object_of(lone + lone + QStringLiteral("abc")), 12, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_page_document(c.answer, c.limit).has_value(), c.document)
        << c.answer.toStdString() << " " << c.limit;
  }
}

TEST(PageDocuments, WorkRunsOnItsOwnThreadAndItsResultComesBackInOrderOnTheCallers) {
  QObject context;
  ThreadedPageWork pages(&context);
  // The documents' thread is held: nothing can be read meanwhile, yet the
  // caller goes on.
  Gate held;
  run_on_page_document_thread([&held] { held.pass(); });
  held.wait_until_arrived();
  struct Answer {
    PageDocument document;
    std::thread::id worked_on;
    std::thread::id came_back_on;
  };
  std::vector<Answer> answers;
  for (const char* text : {R"({"url":"https://a.cn/","n":1})", "[1]"}) {
    run_page_work<Answer>(
        pages,
        [text] {
          std::optional<Json> read = read_page_document(std::string_view(text), 100);
          return Answer{read ? share_page_document(std::move(*read)) : nullptr, std::this_thread::get_id(), {}};
        },
        [&answers](Answer answer) {
          answer.came_back_on = std::this_thread::get_id();
          answers.push_back(std::move(answer));
        });
  }
  // A failed piece of work hands over what stands for its result.
  std::optional<int> failed;
  run_page_work<int>(
      pages, []() -> int { throw std::runtime_error("no"); }, [&failed](int result) { failed = result; }, -1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(answers.empty());
  held.open();
  ASSERT_TRUE(testing::process_until([&] { return failed.has_value(); })) << "the work never came back";
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_NE(answers[0].document, nullptr);
  EXPECT_EQ((*answers[0].document)["n"], 1);
  EXPECT_NE(answers[0].worked_on, std::this_thread::get_id());
  EXPECT_EQ(answers[0].came_back_on, std::this_thread::get_id());
  EXPECT_EQ(answers[1].document, nullptr) << "no object, no document";
  EXPECT_EQ(*failed, -1);
}

TEST(PageDocuments, NoResultReachesWorkThatIsGone) {
  QObject context;
  int answered = 0;
  Gate held;
  {
    ThreadedPageWork pages(&context);
    run_on_page_document_thread([&held] { held.pass(); });
    held.wait_until_arrived();
    pages.run([] {}, [&answered] { ++answered; });
  }
  held.open();
  // Run after the work object's end, and a result queued before it, alike.
  ThreadedPageWork later(&context);
  bool later_answered = false;
  Gate posted;
  {
    ThreadedPageWork pages(&context);
    pages.run([] {}, [&answered] { ++answered; });
    run_on_page_document_thread([&posted] { posted.pass(); });
    posted.wait_until_arrived();  // the first result is queued by now
  }
  posted.open();
  later.run([] {}, [&later_answered] { later_answered = true; });
  ASSERT_TRUE(testing::process_until([&] { return later_answered; })) << "the later work never came back";
  EXPECT_EQ(answered, 0);
}

// Records the thread it is destroyed on.
struct Probe {
  explicit Probe(std::shared_ptr<std::thread::id> ended) : ended(std::move(ended)) {}
  Probe(Probe&& other) noexcept = default;
  ~Probe() {
    if (ended) *ended = std::this_thread::get_id();
  }
  std::shared_ptr<std::thread::id> ended;
};

TEST(PageDocuments, WhoeverLetsGoLastTheValueEndsOnTheDocumentsThread) {
  auto ended = std::make_shared<std::thread::id>();
  std::shared_ptr<Probe> shared = shared_off_thread(Probe(ended));
  std::shared_ptr<Probe> copy = shared;
  shared.reset();
  EXPECT_EQ(*ended, std::thread::id()) << "still held";
  copy.reset();
  Gate drained;
  run_on_page_document_thread([&drained] { drained.pass(); });
  drained.wait_until_arrived();
  EXPECT_NE(*ended, std::thread::id());
  EXPECT_NE(*ended, std::this_thread::get_id());
  drained.open();
}

}  // namespace
}  // namespace kovra

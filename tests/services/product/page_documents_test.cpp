// The capture's page documents: what counts as one, and that reading and
// tearing them down happen on their own thread, with the answer back on the
// thread that asked and never after its reader is gone.

#include "app/services/product/page_documents.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/gate.h"

namespace kovra {
namespace {

using testing::eventually;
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
  }
}

// Runs the event loop until `done` holds.
bool processed_until(const std::function<bool()>& done) {
  return eventually([&] {
    QCoreApplication::processEvents();
    return done();
  });
}

TEST(PageDocuments, TheReaderParsesOnItsOwnThreadAndAnswersOnTheCallersOnce) {
  QObject context;
  ThreadedPageDocumentReader reader(&context);
  // The documents' thread is held: the answer cannot be read meanwhile, yet
  // the caller goes on.
  Gate held;
  run_on_page_document_thread([&held] { held.pass(); });
  held.wait_until_arrived();
  std::vector<std::pair<PageDocument, std::thread::id>> answers;
  reader.read(R"({"url":"https://a.cn/","n":1})", 100,
              [&](PageDocument document) { answers.emplace_back(std::move(document), std::this_thread::get_id()); });
  reader.read("[1]", 100, [&](PageDocument document) { answers.emplace_back(std::move(document), std::thread::id()); });
  QCoreApplication::processEvents();
  EXPECT_TRUE(answers.empty());
  held.open();
  ASSERT_TRUE(processed_until([&] { return answers.size() == 2; }));
  ASSERT_NE(answers[0].first, nullptr);
  EXPECT_EQ((*answers[0].first)["n"], 1);
  EXPECT_EQ(answers[0].second, std::this_thread::get_id());
  EXPECT_EQ(answers[1].first, nullptr) << "no object, no document";
}

TEST(PageDocuments, NoAnswerReachesAReaderThatIsGone) {
  QObject context;
  int answered = 0;
  Gate held;
  {
    ThreadedPageDocumentReader reader(&context);
    run_on_page_document_thread([&held] { held.pass(); });
    held.wait_until_arrived();
    reader.read("{}", 100, [&](PageDocument) { ++answered; });
  }
  held.open();
  // Read after the reader's end, and an answer queued before it, alike.
  ThreadedPageDocumentReader later(&context);
  bool later_answered = false;
  Gate posted;
  {
    ThreadedPageDocumentReader reader(&context);
    reader.read("{}", 100, [&](PageDocument) { ++answered; });
    run_on_page_document_thread([&posted] { posted.pass(); });
    posted.wait_until_arrived();  // the first answer is queued by now
  }
  posted.open();
  later.read("{}", 100, [&](PageDocument) { later_answered = true; });
  ASSERT_TRUE(processed_until([&] { return later_answered; }));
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

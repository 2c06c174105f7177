// The engine end to end against an in-process media host: what it asks
// for, what it publishes, and how each failure leaves it and its files.

#include "app/transfers/http_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/transfers/checkpoint_record.h"
#include "app/transfers/file_finalizer.h"
#include "tests/transfers/media_host.h"
#include "tests/transfers/scratch_folder.h"
#include "tests/transfers/scripted_disk.h"

namespace kovra::transfers {
namespace {

using testing::media_bytes;
using testing::MEDIA_URL;
using testing::MediaHost;
using testing::read_file;
using testing::sha256_hex;

// With the test chunk size of 1024, these 5000 bytes arrive as four full pieces and one of 904.
const std::string CONTENT = media_bytes(5000);
// Hex SHA-256 of the direct media URL. The relay header and the records' resource binding use it
// to name that resource.
const std::string SOURCE_BINDING = sha256_hex(MEDIA_URL);
const std::string RELAY_URL = "https://media.example.com/media/downloader/v1/relay";
// 64 lower-case hex characters, the form the relay checks accept; upper case or 63 characters are
// refused below.
const std::string RELAY_SOURCE_BINDING(64, 'b');

// A plain copy of the TransferFailure fields the tests compare, so expected values can be written
// as aggregates.
struct Failure {
  TransferFailureKind kind;
  bool preserve_partial;
  std::optional<MediaFailureReason> media_reason;
  bool source_expired;
  bool paused;
};

class EngineTest : public ::testing::Test {
 protected:
  testing::ScratchFolder folder;
  std::shared_ptr<MediaHost> host = std::make_shared<MediaHost>();
  HttpTransferOptions options;

  EngineTest() {
    host->content = CONTENT;
    options = testing::options_for(host);
    // Sets the relay endpoint that relay_command targets, so only the relay's own URL passes the
    // relay check.
    options.relay_endpoint = RELAY_URL;
  }

  TransferCommand command() const { return testing::video_command(folder.path()); }

  // A relay command with every field a relay transfer needs;
  // ARelayCommandIsCheckedBeforeAnythingElse breaks them one at a time.
  TransferCommand relay_command() const {
    TransferCommand relay = testing::video_command(folder.path(), RELAY_URL);
    relay.delivery_mode = std::string(DELIVERY_RELAY_ORIGINAL);
    relay.relay_token = RelayToken("relay.token_42");
    relay.source_binding = RELAY_SOURCE_BINDING;
    // The partial is named after this stem, clip_relay.mp4.part, while the file is published as
    // clip.mp4.
    relay.checkpoint_stem = "clip_relay";
    return relay;
  }

  // The relay declares that it serves the resource of the direct URL.
  void serve_as_relay() { host->extra_headers.set("X-Kovra-Relay-Resource-Binding", SOURCE_BINDING); }

  // A new engine per call, so changes to `options` between runs take effect.
  TransferResult run(const TransferCommand& command) { return HttpTransfer(options).transfer(command); }

  std::optional<Failure> failure_of(const TransferCommand& command) {
    try {
      run(command);
    } catch (const TransferFailure& failure) {
      return Failure{failure.kind, failure.preserve_partial, failure.media_reason, failure.source_expired,
                     failure.paused};
    }
    return std::nullopt;
  }

  std::filesystem::path partial(const std::string& name) const { return folder / (name + ".part"); }

  // A nullopt record lays a partial with no record beside it.
  void lay_partial(const std::string& name, const std::string& bytes, std::optional<CheckpointWrite> record) {
    testing::write_file(partial(name), bytes);
    if (record) write_checkpoint(partial(name), *record);
  }

  // A partial of the first `size` bytes with a record naming the whole file.
  void lay_resumable(const std::string& name, std::size_t size,
                     CheckpointWrite record = {.validator = "\"v1\"", .total = 5000}) {
    lay_partial(name, CONTENT.substr(0, size), record);
  }

  bool exists(const std::string& name) const { return testing::entry_exists(folder / name); }
};

TEST_F(EngineTest, AFreshDownloadIsRequestedPinnedAndPublishedUnderItsStem) {
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  std::vector<std::int64_t> offsets;
  std::vector<std::string> identities;
  TransferCommand fresh = command();
  fresh.progress = [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); };
  fresh.checkpoint_observed = [&](std::int64_t offset) { offsets.push_back(offset); };
  fresh.checkpoint_identity_observed = [&](const std::string& identity) { identities.push_back(identity); };

  const TransferResult result = run(fresh);
  // A fresh download reports all 5000 bytes written and resumed as false.
  EXPECT_EQ(result, (TransferResult{folder / "clip.mp4", 5000, false}));
  EXPECT_EQ(read_file(folder / "clip.mp4"), CONTENT);
  EXPECT_FALSE(exists("clip.mp4.part"));
  EXPECT_FALSE(exists("clip.mp4.part.meta"));

  // A single request: no probe comes before the GET.
  ASSERT_EQ(host->requests.size(), 1u);
  const HttpRequest& request = host->last_request();
  EXPECT_EQ(request.url, MEDIA_URL);
  EXPECT_EQ(request.pinned_address, testing::MEDIA_ADDRESS);
  // Even a fresh download asks for a range from byte 0. Host and Referer come from the media URL's
  // host.
  const HttpHeaders expected{
      {"Accept", "*/*"},
      {"Accept-Encoding", "identity"},
      {"Accept-Language", "zh-CN,zh;q=0.9"},
      {"Range", "bytes=0-"},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
       "Safari/537.36"},
      {"Connection", "close"},
      {"Host", "media.example.com"},
      {"Referer", "https://media.example.com/"},
  };
  EXPECT_EQ(request.headers.fields(), expected.fields());

  // One report per piece of exactly the chunk size, the last one shorter.
  const std::vector<std::pair<std::int64_t, std::int64_t>> pieces{
      {1024, 5000}, {2048, 5000}, {3072, 5000}, {4096, 5000}, {5000, 5000}};
  EXPECT_EQ(progress, pieces);
  // The checkpoint offset is observed twice, both times at 0.
  EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 0}));
  ASSERT_EQ(identities.size(), 1u);
  // The identity is 64 lower-case hex characters.
  EXPECT_TRUE(text::is_lower_hex(identities[0], 64));
}

TEST_F(EngineTest, ANewDownloadTakesTheExtensionOfItsMediaType) {
  host->content_type = "video/webm";
  EXPECT_EQ(run(command()).path, folder / "clip.webm");

  // With a checkpoint stem, the partial has its own name and the file a fresh one.
  TransferCommand staged = command();
  staged.checkpoint_stem = "task_video";
  // clip.webm already exists from the first run, so the file is numbered. The partial was named
  // after the checkpoint stem instead.
  EXPECT_EQ(run(staged).path, folder / "clip（1）.webm");
  EXPECT_FALSE(exists("task_video.webm.part"));
}

TEST_F(EngineTest, AResumedDownloadAsksForTheRestAndEndsByteIdentical) {
  lay_resumable("clip.mp4", 2000);
  std::vector<std::int64_t> progress;
  TransferCommand resume = command();
  resume.progress = [&](std::int64_t done, std::int64_t) { progress.push_back(done); };

  const TransferResult result = run(resume);
  EXPECT_EQ(result, (TransferResult{folder / "clip.mp4", 5000, true}));
  EXPECT_EQ(read_file(folder / "clip.mp4"), CONTENT);
  // The range starts at the partial's 2000 bytes, and If-Range carries the recorded tag.
  EXPECT_EQ(host->last_request().headers.get("Range"), "bytes=2000-");
  EXPECT_EQ(host->last_request().headers.get("If-Range"), "\"v1\"");
  // The first report is 2000 earlier bytes plus one 1024-byte piece.
  EXPECT_EQ(progress.front(), 3024);  // the earlier bytes count
}

TEST_F(EngineTest, AServerThatIgnoresTheRangeStartsThePartialOver) {
  // 2000 bytes of other content under an old tag. The host sends the whole body, and the engine
  // writes it over these bytes rather than after them.
  lay_partial("clip.mp4", media_bytes(2000, 'q'), CheckpointWrite{.validator = "\"old\"", .total = 5000});
  const TransferResult result = run(command());
  EXPECT_FALSE(result.resumed);
  EXPECT_EQ(read_file(result.path), CONTENT);
}

TEST_F(EngineTest, APartialWithoutValidatorIsResumedOnlyWhenItsRecordCoversIt) {
  // With no record, the partial is not trusted, and the download starts from byte 0.
  lay_partial("clip.mp4", CONTENT.substr(0, 1000), std::nullopt);
  EXPECT_EQ(read_file(run(command()).path), CONTENT);
  EXPECT_EQ(host->last_request().headers.get("Range"), "bytes=0-");

  // Removes the published file so the second run publishes under the same name.
  std::filesystem::remove(folder / "clip.mp4");
  // A record with a total but no validator: the resume asks for byte 1000 onward without If-Range.
  lay_partial("clip.mp4", CONTENT.substr(0, 1000), CheckpointWrite{.total = 5000});
  EXPECT_TRUE(run(command()).resumed);
  EXPECT_EQ(host->last_request().headers.get("Range"), "bytes=1000-");
  EXPECT_FALSE(host->last_request().headers.contains("If-Range"));
}

TEST_F(EngineTest, A416PublishesAPartialThatAlreadyHoldsTheWholeFile) {
  lay_resumable("clip.mp4", 5000);
  bool body_requested = false;
  host->answer_first = [&](const HttpRequest&) -> std::optional<InProcessAnswer> {
    // Builds the host's answer to a range that starts at the end of the 5000-byte file.
    InProcessAnswer answer = host->serve_file(HttpRequest{.headers = {{"Range", "bytes=5000-"}}});
    answer.body_source = [&] {
      body_requested = true;
      return Bytes();
    };
    return answer;
  };
  EXPECT_EQ(run(command()), (TransferResult{folder / "clip.mp4", 5000, true}));
  EXPECT_EQ(read_file(folder / "clip.mp4"), CONTENT);
  // The engine publishes without ever pulling the body, and it drops the record.
  EXPECT_FALSE(body_requested);
  EXPECT_FALSE(exists("clip.mp4.part.meta"));

  // Without a partial there is nothing a 416 could complete.
  const auto failure = failure_of(command());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::INTEGRITY);
}

TEST_F(EngineTest, ABoundPartialIsCompletedByA416OnlyWithItsStrongEntityTag) {
  TransferCommand bound = command();
  bound.source_binding = SOURCE_BINDING;
  bound.checkpoint_stem = "clip_task";
  const CheckpointWrite record{
      .validator = "W/\"v1\"", .total = 5000, .source_binding = SOURCE_BINDING, .resource_binding = SOURCE_BINDING};
  // A weak tag, even one the host still sends, does not let a 416 complete a bound partial; the
  // partial is kept.
  host->etag = "W/\"v1\"";
  lay_resumable("clip_task.mp4", 5000, record);
  const auto weak = failure_of(bound);
  ASSERT_TRUE(weak);
  EXPECT_EQ(weak->kind, TransferFailureKind::INTEGRITY);
  EXPECT_TRUE(weak->preserve_partial);
  EXPECT_TRUE(exists("clip_task.mp4.part"));

  host->etag = "\"v1\"";
  CheckpointWrite strong = record;
  strong.validator = "\"v1\"";
  write_checkpoint(partial("clip_task.mp4"), strong);
  // The strong tag completes it. The file is published under the filename stem, not the checkpoint
  // stem.
  EXPECT_EQ(run(bound), (TransferResult{folder / "clip.mp4", 5000, true}));
}

// Each row gives a status, extra headers, the expected failure, and whether the partial and its
// record survive. A 404 with a gzip Content-Encoding is judged INTEGRITY, not UNAVAILABLE.
TEST_F(EngineTest, EachRefusingStatusFailsWithItsKindAndDecidesThePartialsFate) {
  const struct {
    int status;
    HttpHeaders headers;
    Failure expected;
    bool partial_stays;
  } cases[] = {
      {401, {}, {TransferFailureKind::AUTHORIZATION, true, MediaFailureReason::FORBIDDEN, false, false}, true},
      {403, {}, {TransferFailureKind::AUTHORIZATION, true, MediaFailureReason::FORBIDDEN, false, false}, true},
      {404, {}, {TransferFailureKind::UNAVAILABLE, true, MediaFailureReason::UNAVAILABLE, true, false}, true},
      {410, {}, {TransferFailureKind::UNAVAILABLE, true, MediaFailureReason::UNAVAILABLE, true, false}, true},
      // TRANSIENT never removes files, even without keeping the partial.
      {429, {}, {TransferFailureKind::TRANSIENT, false, MediaFailureReason::NETWORK, false, false}, true},
      {503, {}, {TransferFailureKind::TRANSIENT, false, MediaFailureReason::NETWORK, false, false}, true},
      {204, {}, {TransferFailureKind::UNAVAILABLE, false, MediaFailureReason::UNAVAILABLE, false, false}, false},
      {404,
       {{"Content-Encoding", "gzip"}},
       {TransferFailureKind::INTEGRITY, true, MediaFailureReason::INTEGRITY, false, false},
       true},
  };
  for (const auto& c : cases) {
    // Lays the partial again each turn, since a 204 removes it.
    lay_resumable("clip.mp4", 2000);
    // Captures the row by reference; the run ends inside the same iteration.
    host->answer_first = [&](const HttpRequest&) {
      return std::optional(InProcessAnswer{.status = c.status, .headers = c.headers, .body = to_bytes("gone")});
    };
    const auto failure = failure_of(command());
    ASSERT_TRUE(failure) << c.status;
    EXPECT_EQ(failure->kind, c.expected.kind) << c.status;
    EXPECT_EQ(failure->preserve_partial, c.expected.preserve_partial) << c.status;
    EXPECT_EQ(failure->media_reason, c.expected.media_reason) << c.status;
    EXPECT_EQ(failure->source_expired, c.expected.source_expired) << c.status;
    EXPECT_EQ(exists("clip.mp4.part"), c.partial_stays) << c.status;
    EXPECT_EQ(exists("clip.mp4.part.meta"), c.partial_stays) << c.status;
  }
}

TEST_F(EngineTest, AWrongMediaTypeIsRefusedAndAnUnusablePartialRemoved) {
  host->content_type = "text/html";
  const auto fresh = failure_of(command());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->kind, TransferFailureKind::INTEGRITY);
  EXPECT_EQ(fresh->media_reason, MediaFailureReason::INTEGRITY);
  // A fresh refusal comes before any partial or record is created.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));  // nothing was reserved

  lay_resumable("clip.mp4", 2000);
  const auto resumed = failure_of(command());
  ASSERT_TRUE(resumed);
  // A partial that the refused answer cannot extend is removed rather than kept.
  EXPECT_FALSE(resumed->preserve_partial);
  EXPECT_FALSE(exists("clip.mp4.part"));
}

TEST_F(EngineTest, BodyChecksStopWhatIsNotTheExpectedMedia) {
  host->content = "<html>" + std::string(4994, 'x');
  const auto not_media = failure_of(command());
  ASSERT_TRUE(not_media);
  EXPECT_EQ(not_media->kind, TransferFailureKind::INTEGRITY);
  EXPECT_TRUE(not_media->preserve_partial);
  // The "<html>" opening is caught before the first write; only an empty partial exists.
  EXPECT_EQ(testing::read_file(partial("clip.mp4")), "");  // not a byte written
  // Clears the partial and its record so the next case starts fresh.
  std::filesystem::remove_all(folder.path() / "clip.mp4.part");
  std::filesystem::remove_all(folder.path() / "clip.mp4.part.meta");

  // More body than declared: stopped before the excess is written, partial removed.
  host->content = CONTENT;
  // A declared length of 3000 against a 5000-byte body.
  host->answer_first = [&](const HttpRequest&) {
    return std::optional(InProcessAnswer{.status = 200,
                                         .headers = {{"Content-Type", "video/mp4"}, {"Content-Length", "3000"}},
                                         .body = to_bytes(CONTENT)});
  };
  const auto too_long = failure_of(command());
  ASSERT_TRUE(too_long);
  EXPECT_EQ(too_long->kind, TransferFailureKind::INTEGRITY);
  EXPECT_FALSE(too_long->preserve_partial);
  EXPECT_FALSE(exists("clip.mp4.part"));

  host->answer_first = nullptr;
  TransferCommand capped = command();
  // Caps of 0 and 4999 are both below the 5000 bytes served. An expected size of 6000 disagrees
  // with the declared length. All three leave no file.
  capped.max_bytes = 0;
  EXPECT_EQ(failure_of(capped)->kind, TransferFailureKind::INTEGRITY);
  capped.max_bytes = 4999;
  EXPECT_EQ(failure_of(capped)->kind, TransferFailureKind::INTEGRITY);
  TransferCommand other_size = command();
  other_size.expected_size = 6000;
  EXPECT_EQ(failure_of(other_size)->kind, TransferFailureKind::INTEGRITY);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// With no length declared and no size expected, only the cap bounds the body.
TEST_F(EngineTest, TheByteCapStopsABodyOfUndeclaredLengthWithoutLeavingAFile) {
  host->answer_first = [&](const HttpRequest&) {
    return std::optional(
        InProcessAnswer{.status = 200, .headers = {{"Content-Type", "video/mp4"}}, .body = to_bytes(CONTENT)});
  };
  TransferCommand capped = command();
  // The cap of 3000 is crossed before the 5000-byte body ends; the partial goes too.
  capped.max_bytes = 3000;
  const auto failure = failure_of(capped);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::INTEGRITY);
  EXPECT_FALSE(failure->preserve_partial);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A server that ignores If-Range and serves the rest of another version:
// the old partial and the new tail are never joined.
TEST_F(EngineTest, AResumedAnswerOfAnotherVersionIsRefusedAndThePartialKept) {
  lay_resumable("clip.mp4", 2000);
  const std::string other_version = media_bytes(5000, 'n');
  host->answer_first = [&](const HttpRequest&) {
    // A 206 for the right range, but with tag v2, unlike the recorded v1.
    return std::optional(InProcessAnswer{.status = 206,
                                         .headers = {{"Content-Type", "video/mp4"},
                                                     {"ETag", "\"v2\""},
                                                     {"Content-Range", "bytes 2000-4999/5000"}},
                                         .body = to_bytes(other_version.substr(2000))});
  };
  const auto failure = failure_of(command());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::INTEGRITY);
  EXPECT_TRUE(failure->preserve_partial);
  // The partial still holds only the first 2000 bytes; nothing of v2 was appended.
  EXPECT_EQ(read_file(partial("clip.mp4")), CONTENT.substr(0, 2000));
  EXPECT_FALSE(exists("clip.mp4"));
}

TEST_F(EngineTest, AShortBodyKeepsThePartialForTheNextAttempt) {
  // No declared length: only the expected size tells that bytes are missing.
  host->answer_first = [&](const HttpRequest& request) -> std::optional<InProcessAnswer> {
    // Only the first request gets the scripted answer; any other request falls through to the
    // host's normal answer.
    if (request.headers.get("Range") != "bytes=0-") return std::nullopt;
    return InProcessAnswer{
        .status = 200, .headers = {{"Content-Type", "video/mp4"}}, .body = to_bytes(CONTENT.substr(0, 4000))};
  };
  TransferCommand expected = command();
  expected.expected_size = 5000;
  const auto short_body = failure_of(expected);
  ASSERT_TRUE(short_body);
  EXPECT_EQ(short_body->kind, TransferFailureKind::TRANSIENT);
  EXPECT_TRUE(short_body->preserve_partial);
  EXPECT_EQ(short_body->media_reason, MediaFailureReason::NETWORK);

  // A served range that stops before the total: the next attempt goes on from its end.
  std::filesystem::remove(partial("clip.mp4"));
  std::filesystem::remove(validator_path(partial("clip.mp4")));
  host->answer_first = [&](const HttpRequest& request) -> std::optional<InProcessAnswer> {
    if (request.headers.get("Range") != "bytes=0-") return std::nullopt;
    // A 206 that covers bytes 0 to 999 of a 5000-byte total.
    return InProcessAnswer{
        .status = 206,
        .headers = {{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 0-999/5000"}, {"ETag", "\"v1\""}},
        .body = to_bytes(CONTENT.substr(0, 1000))};
  };
  const auto partial_range = failure_of(command());
  ASSERT_TRUE(partial_range);
  EXPECT_EQ(partial_range->kind, TransferFailureKind::TRANSIENT);
  EXPECT_TRUE(partial_range->preserve_partial);
  // The short range is TRANSIENT with no media reason, unlike the short body above.
  EXPECT_FALSE(partial_range->media_reason);
  EXPECT_EQ(read_file(run(command()).path), CONTENT);
  EXPECT_EQ(host->last_request().headers.get("Range"), "bytes=1000-");
}

TEST_F(EngineTest, ATransportFailureWhileStreamingKeepsWhatArrived) {
  host->answer_first = [&](const HttpRequest& request) -> std::optional<InProcessAnswer> {
    if (request.headers.get("Range") != "bytes=0-") return std::nullopt;
    InProcessAnswer answer = host->serve_file(request);
    // Shared, so every copy of body_source counts the same pieces. After two pieces of 1024 the
    // next pull throws.
    auto sent = std::make_shared<int>(0);
    answer.body.clear();
    answer.body_source = [sent]() -> Bytes {
      if (*sent == 2048) throw HttpTransportError(HttpFailureKind::CONNECTION_CLOSED);
      *sent += 1024;
      return to_bytes(CONTENT.substr(*sent - 1024, 1024));
    };
    return answer;
  };
  const auto failure = failure_of(command());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::TRANSIENT);
  EXPECT_TRUE(failure->preserve_partial);
  EXPECT_EQ(failure->media_reason, MediaFailureReason::NETWORK);
  EXPECT_EQ(read_file(partial("clip.mp4")), CONTENT.substr(0, 2048));

  // The resume asks from byte 2048, which answer_first passes to the host.
  const TransferResult resumed = run(command());
  EXPECT_TRUE(resumed.resumed);
  EXPECT_EQ(read_file(resumed.path), CONTENT);
}

// A disk that lags: the download runs on a thread of its own and each write
// of the partial is held until the engine has read eight pieces past it (or
// all there will be) or waits for the disk, so pieces keep waiting for the
// writer. The first write stalls until the engine has read on: it must not
// wait for a stalled write while it can read. However the download ends,
// the partial holds what it must: the whole body when it finishes, exactly
// the reported bytes after a stop decided on a report, and everything that
// arrived when the connection is lost.
TEST_F(EngineTest, ReceivingGoesOnWhileTheDiskStallsAndThePartialStaysExact) {
  constexpr std::size_t PIECE = 1024;
  constexpr int AHEAD = 8;
  const std::string body = media_bytes(20 * PIECE);
  host->content = body;
  enum class End { finished, stopped, connection_lost };
  // Each ending uses its own disk and stem, so a partial left by one ending is not resumed by the
  // next.
  for (const End end : {End::finished, End::stopped, End::connection_lost}) {
    const std::string stem = "clip" + std::to_string(static_cast<int>(end));
    SCOPED_TRACE(stem);
    auto disk = std::make_shared<testing::ScriptedDisk>();
    disk->hold([](const testing::DiskCall& call) { return call.op == testing::DiskOp::write && call.on_partial(); });
    options.file_ops = disk;
    std::atomic<int> sent{0};
    host->answer_first = [&](const HttpRequest& request) -> std::optional<InProcessAnswer> {
      InProcessAnswer answer = host->serve_file(request);
      answer.body.clear();
      answer.body_source = [&]() -> Bytes {
        // In the lost-connection case the ninth pull throws, after eight pieces were sent.
        if (end == End::connection_lost && sent == AHEAD) throw HttpTransportError(HttpFailureKind::CONNECTION_CLOSED);
        const std::size_t at = static_cast<std::size_t>(sent) * PIECE;
        if (at >= body.size()) return {};
        ++sent;
        // Wakes the disk's waiters so the test's await sees the new count of `sent`.
        disk->poke();
        return to_bytes(body.substr(at, PIECE));
      };
      return answer;
    };

    TransferCommand download = command();
    download.filename_stem = stem;
    std::vector<std::int64_t> reports;
    download.progress = [&](std::int64_t done, std::int64_t) { reports.push_back(done); };
    if (end == End::stopped) {
      download.control = [&] {
        // Stops once a report reaches 2048, so the partial must hold exactly those two pieces.
        if (!reports.empty() && reports.back() >= static_cast<std::int64_t>(2 * PIECE)) {
          throw TransferFailure(TransferFailureKind::TRANSIENT, {.preserve_partial = true});
        }
      };
    }
    // Runs the download on its own thread, tied to this disk so its waits and holds can be
    // awaited.
    testing::InBackground<std::optional<Failure>> running(*disk, [&] { return failure_of(download); });

    // The engine waits for a piece only once the piece before it is written,
    // so a wait announced after the last release is one for the write held
    // now.
    const int last = end == End::connection_lost ? AHEAD : static_cast<int>(body.size() / PIECE);
    std::int64_t released_at = 0;
    for (int write = 0;; ++write) {
      disk->await("write " + std::to_string(write) + " of the partial, or the download's end",
                  [&](const testing::DiskState& state) { return !state.held.empty() || running.ended(); });
      if (running.ended()) break;
      // The engine need read at most eight pieces past this write, and never more than the body
      // has: write 15 wants min(23, 20) = 20.
      const int wanted = std::min(write + AHEAD, last);
      // Goes on once the engine has read far enough, or once its count of waits passed the value
      // recorded at the last release.
      disk->await("the engine to read " + std::to_string(wanted) + " pieces or to wait for the disk",
                  [&](const testing::DiskState& state) { return sent >= wanted || state.waits > released_at; });
      if (write == 0) {
        EXPECT_GE(sent.load(), wanted) << "the engine waited for the stalled write instead of reading on";
      }
      // The value returned here is compared against state.waits in the next turn.
      released_at = disk->release_oldest();
    }
    const auto failure = running.result("the download to end");

    if (end == End::finished) {
      EXPECT_FALSE(failure);
      EXPECT_EQ(read_file(folder / (stem + ".mp4")), body);
      ASSERT_EQ(reports.size(), body.size() / PIECE);
      // One report per written piece: 1024, 2048, and so on up to 20480.
      for (std::size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i], static_cast<std::int64_t>((i + 1) * PIECE));
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->kind, TransferFailureKind::TRANSIENT);
      EXPECT_TRUE(failure->preserve_partial);
      // Two pieces after the stop, eight after the lost connection.
      const std::size_t kept = end == End::stopped ? 2 * PIECE : AHEAD * PIECE;
      EXPECT_EQ(read_file(partial(stem + ".mp4")), body.substr(0, kept));
    }
  }
}

TEST_F(EngineTest, CancelRemovesThePartialUnlessAskedToKeepIt) {
  auto cancel = std::make_shared<ControlEvent>();
  auto keep = std::make_shared<ControlEvent>();
  TransferCommand cancellable = command();
  cancellable.cancel_event = cancel;
  cancellable.preserve_partial_event = keep;
  // Cancels at the first report, after one piece is written.
  cancellable.progress = [&](std::int64_t, std::int64_t) { cancel->set(); };

  const auto dropped = failure_of(cancellable);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->kind, TransferFailureKind::CANCELLED);
  EXPECT_FALSE(exists("clip.mp4.part"));
  EXPECT_FALSE(exists("clip.mp4.part.meta"));

  // The second run keeps the partial: with cancel cleared again, the first report sets it, and
  // keep is already set.
  cancel->clear();
  keep->set();
  const auto kept = failure_of(cancellable);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->preserve_partial);
  // The kept partial holds exactly the one piece reported before the cancel.
  EXPECT_EQ(read_file(partial("clip.mp4")), CONTENT.substr(0, 1024));
  EXPECT_TRUE(exists("clip.mp4.part.meta"));
}

TEST_F(EngineTest, APausedDirectDownloadWaitsAndThenGoesOn) {
  auto pause = std::make_shared<ControlEvent>();
  int steps = 0;
  // Called on each step of a pause; the third call clears the pause and lets the download go on.
  options.pause_step = [&](const ControlEvent*) {
    if (++steps == 3) pause->clear();
  };
  TransferCommand pausable = command();
  pausable.pause_event = pause;
  pausable.cancel_event = std::make_shared<ControlEvent>();
  pausable.progress = [&](std::int64_t done, std::int64_t) {
    // Pauses right after the first piece.
    if (done == 1024) pause->set();
  };
  EXPECT_EQ(read_file(run(pausable).path), CONTENT);
  EXPECT_EQ(steps, 3);

  // A control callback decides instead of the events.
  int calls = 0;
  TransferCommand controlled = command();
  controlled.pause_event = pause;
  pause->set();
  controlled.control = [&] { ++calls; };
  // Removes the file so the second run publishes under the same name.
  std::filesystem::remove(folder / "clip.mp4");
  run(controlled);
  EXPECT_GT(calls, 10);
  EXPECT_EQ(steps, 3);
}

TEST_F(EngineTest, ARecordOfAnotherCandidateIsRefusedBeforeAnyRequest) {
  lay_resumable("clip.mp4", 2000,
                {.validator = "\"v1\"", .total = 5000, .candidate_fingerprint = std::string(64, '1')});
  TransferCommand other = command();
  other.candidate_fingerprint = std::string(64, '2');
  const auto failure = failure_of(other);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::INTEGRITY);
  EXPECT_TRUE(failure->preserve_partial);
  EXPECT_FALSE(failure->media_reason);
  EXPECT_TRUE(host->requests.empty());
  EXPECT_EQ(read_file(partial("clip.mp4")), CONTENT.substr(0, 2000));
}

TEST_F(EngineTest, ARecordedValidatorNoHeaderCanCarryMakesThePartialUnusable) {
  // The recorded validator contains a NUL byte. The partial is removed before any request.
  lay_resumable("clip.mp4", 2000, {.validator = std::string("\"v\0\"", 4), .total = 5000});
  const auto failure = failure_of(command());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::INTEGRITY);
  EXPECT_EQ(failure->media_reason, MediaFailureReason::INTEGRITY);
  EXPECT_TRUE(host->requests.empty());
  EXPECT_FALSE(exists("clip.mp4.part"));
}

// Claiming an old record for a candidate used to drop its source and
// resource bindings, so the next attempt no longer trusted the partial and
// started again from byte 0.
TEST_F(EngineTest, ClaimingARecordForACandidateKeepsItsBindings) {
  TransferCommand bound = command();
  bound.source_binding = SOURCE_BINDING;
  bound.checkpoint_stem = "task_video";
  bound.candidate_fingerprint = std::string(64, 'c');
  lay_resumable(
      "task_video.mp4", 2000,
      {.validator = "\"v1\"", .total = 5000, .source_binding = SOURCE_BINDING, .resource_binding = SOURCE_BINDING});
  // A 503 makes the attempt fail after the record has been claimed for the candidate.
  host->answer_first = [](const HttpRequest&) { return std::optional(InProcessAnswer{.status = 503}); };
  ASSERT_EQ(failure_of(bound)->kind, TransferFailureKind::TRANSIENT);

  const TransferCheckpoint record = read_checkpoint(partial("task_video.mp4"));
  EXPECT_EQ(record.candidate_fingerprint, bound.candidate_fingerprint);
  EXPECT_EQ(record.source_binding, SOURCE_BINDING);
  EXPECT_EQ(record.resource_binding, SOURCE_BINDING);
  // The claimed record also names the direct delivery mode.
  EXPECT_EQ(record.delivery_mode, "direct");

  host->answer_first = nullptr;
  EXPECT_TRUE(run(bound).resumed);
  // The next run resumes from the partial's 2000 bytes.
  EXPECT_EQ(host->last_request().headers.get("Range"), "bytes=2000-");
}

TEST_F(EngineTest, APartialOfAnotherSourceIsLeftAloneAndTheSourceGetsItsOwnStem) {
  TransferCommand bound = command();
  bound.source_binding = SOURCE_BINDING;
  bound.checkpoint_stem = "task_video";
  // No bindings in the record, so a bound command neither trusts nor touches it.
  lay_resumable("task_video.mp4", 2000);  // recorded before partials were bound
  EXPECT_EQ(read_file(run(bound).path), CONTENT);
  EXPECT_EQ(host->last_request().headers.get("Range"), "bytes=0-");
  EXPECT_EQ(read_file(partial("task_video.mp4")), CONTENT.substr(0, 2000));
}

TEST_F(EngineTest, ALegacyPartialMovesToTheNewStemAndIsResumed) {
  // The partial lies under the legacy stem; the command names a new checkpoint stem and the legacy
  // one.
  lay_resumable("task_video.mp4", 2000);
  TransferCommand renamed = command();
  renamed.checkpoint_stem = "task_video_candidate";
  renamed.legacy_checkpoint_stem = "task_video";
  EXPECT_TRUE(run(renamed).resumed);
  EXPECT_EQ(host->last_request().headers.get("Range"), "bytes=2000-");
  // The partial was moved to the new stem, not copied.
  EXPECT_FALSE(exists("task_video.mp4.part"));
}

TEST_F(EngineTest, AFailureAfterARestartAlsoRemovesTheGivenUpPartial) {
  // The record binds the partial to another source: the transfer restarts
  // under a fresh stem, where the answer turns out unusable.
  lay_resumable("clip.mp4", 2000,
                {.validator = "\"v1\"",
                 .total = 5000,
                 .source_binding = std::string(64, 'e'),
                 .resource_binding = std::string(64, 'e')});
  // Requests not from byte 0 reach the host normally. The request from byte 0, made after the
  // restart, gets text/html.
  host->answer_first = [&](const HttpRequest& request) -> std::optional<InProcessAnswer> {
    if (request.headers.get("Range") != "bytes=0-") return std::nullopt;
    return InProcessAnswer{.status = 200, .headers = {{"Content-Type", "text/html"}}};
  };
  const auto failure = failure_of(command());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::INTEGRITY);
  // Two requests: one for the abandoned partial and one after the restart.
  EXPECT_EQ(host->requests.size(), 2u);
  // Both the abandoned partial and the fresh one are gone.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(EngineTest, ARelayCommandIsCheckedBeforeAnythingElse) {
  // Six commands, each broken in one way: a different mode string, the direct URL, no token, an
  // upper-case binding, 63 characters, and a direct command carrying a token.
  std::vector<TransferCommand> refused(6, relay_command());
  refused[0].delivery_mode = "relay";
  refused[1].source_url = MEDIA_URL;
  refused[2].relay_token.reset();
  refused[3].source_binding = std::string(64, 'B');
  refused[4].source_binding = std::string(63, 'b');
  refused[5] = command();
  refused[5].relay_token = RelayToken("relay.token_42");
  for (const auto& relay : refused) {
    const auto failure = failure_of(relay);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, TransferFailureKind::UNSAFE);
    EXPECT_TRUE(failure->preserve_partial);
  }
  EXPECT_TRUE(host->requests.empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(EngineTest, ARelayDownloadCarriesItsBearerTokenAndKeepsPartialsOnFailure) {
  serve_as_relay();
  EXPECT_EQ(read_file(run(relay_command()).path), CONTENT);
  // The token goes out as a bearer Authorization header to the relay URL.
  EXPECT_EQ(host->last_request().headers.get("Authorization"), "Bearer relay.token_42");
  EXPECT_EQ(host->last_request().url, RELAY_URL);

  // A pause ends a relay download at once, partial kept.
  auto pause = std::make_shared<ControlEvent>();
  TransferCommand pausable = relay_command();
  pausable.pause_event = pause;
  pausable.progress = [&](std::int64_t, std::int64_t) { pause->set(); };
  const auto paused = failure_of(pausable);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->kind, TransferFailureKind::TRANSIENT);
  // Unlike the direct pause above, a paused relay download ends with the paused flag set.
  EXPECT_TRUE(paused->paused);
  EXPECT_TRUE(paused->preserve_partial);
  EXPECT_EQ(read_file(partial("clip_relay.mp4")), CONTENT.substr(0, 1024));

  // A refused media type keeps a relay partial and names no media reason.
  host->content_type = "text/html";
  const auto refused = failure_of(relay_command());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, TransferFailureKind::INTEGRITY);
  EXPECT_TRUE(refused->preserve_partial);
  EXPECT_FALSE(refused->media_reason);
  EXPECT_TRUE(exists("clip_relay.mp4.part"));

  // Without the binding header the relay answer is refused.
  host->extra_headers = {};
  EXPECT_EQ(failure_of(relay_command())->kind, TransferFailureKind::UNSAFE);
}

// A relay partial that the relay's answer shows to be of another version.
CheckpointWrite relay_record(std::int64_t total = 5000) {
  return CheckpointWrite{.validator = "\"v1\"",
                         .total = total,
                         .source_binding = RELAY_SOURCE_BINDING,
                         .resource_binding = SOURCE_BINDING,
                         .delivery_mode = "relay_original"};
}

TEST_F(EngineTest, ARelayVersionChangeRestartsUnderAFreshStemAndLeavesTheOldPartial) {
  serve_as_relay();
  // The host now sends v2 against the recorded v1.
  host->etag = "\"v2\"";
  lay_resumable("clip_relay.mp4", 2000, relay_record());
  const TransferResult result = run(relay_command());
  EXPECT_FALSE(result.resumed);
  EXPECT_EQ(read_file(result.path), CONTENT);
  ASSERT_EQ(host->requests.size(), 2u);
  EXPECT_EQ(host->requests[1].headers.get("Range"), "bytes=0-");
  // The old partial keeps its 2000 bytes; the fresh download starts from byte 0.
  EXPECT_EQ(read_file(partial("clip_relay.mp4")), CONTENT.substr(0, 2000));
}

// A stem cut to the name limit no longer grows with "_fresh", so a source
// that keeps failing the restart test used to restart until the stack ran out.
TEST_F(EngineTest, RestartsEndEvenWhenTheFreshStemNamesTheSamePartial) {
  serve_as_relay();
  host->etag = "\"changes every time\"";
  TransferCommand relay = relay_command();
  // 400 characters: the cut name is the same with or without "_fresh".
  relay.checkpoint_stem = std::string(400, 's');
  const std::string name = safe_filename(relay.checkpoint_stem, ".mp4");
  ASSERT_EQ(name, safe_filename(relay.checkpoint_stem + "_fresh", ".mp4"));
  lay_resumable(name, 2000, relay_record());

  EXPECT_EQ(read_file(run(relay).path), CONTENT);
  // Still only two requests, one per stem; there is no endless restart.
  ASSERT_EQ(host->requests.size(), 2u);
  EXPECT_EQ(host->requests[1].headers.get("Range"), "bytes=0-");
  EXPECT_EQ(read_file(partial(name)), CONTENT.substr(0, 2000));
}

TEST_F(EngineTest, ATransferRestartsUnderAFreshStemAtMostOnce) {
  serve_as_relay();
  // Tag v3 matches neither record.
  host->etag = "\"v3\"";
  lay_resumable("clip_relay.mp4", 2000, relay_record());
  lay_resumable("clip_relay_fresh.mp4", 3000, relay_record());
  EXPECT_EQ(read_file(run(relay_command()).path), CONTENT);
  ASSERT_EQ(host->requests.size(), 3u);
  // The second request resumes the fresh stem's 3000-byte partial. When that too turns out stale,
  // the third starts from byte 0 rather than switching stems again.
  EXPECT_EQ(host->requests[1].headers.get("Range"), "bytes=3000-");
  EXPECT_EQ(host->requests[2].headers.get("Range"), "bytes=0-");
  EXPECT_TRUE(exists("clip_relay.mp4.part"));
  EXPECT_TRUE(exists("clip_relay_fresh.mp4.part"));
}

TEST_F(EngineTest, ARelayTransferTakesOverATrustedDirectPartial) {
  serve_as_relay();
  lay_resumable("clip_direct.mp4", 2000,
                {.validator = "\"v1\"",
                 .total = 5000,
                 .source_binding = RELAY_SOURCE_BINDING,
                 .resource_binding = SOURCE_BINDING});
  TransferCommand relay = relay_command();
  // Names the direct partial that the relay transfer may adopt.
  relay.cross_mode_checkpoint_stem = "clip_direct";
  const TransferResult result = run(relay);
  EXPECT_TRUE(result.resumed);
  EXPECT_EQ(read_file(result.path), CONTENT);
  EXPECT_EQ(host->last_request().headers.get("Range"), "bytes=2000-");
  // The adopted partial was resumed from 2000 and published; no relay partial is left.
  EXPECT_FALSE(exists("clip_direct.mp4.part"));
  EXPECT_FALSE(exists("clip_relay.mp4.part"));
}

TEST_F(EngineTest, ARelayThatSendsTheWholeFileGivesUpTheAdoption) {
  serve_as_relay();
  lay_resumable("clip_direct.mp4", 2000,
                {.validator = "\"v1\"",
                 .total = 5000,
                 .source_binding = RELAY_SOURCE_BINDING,
                 .resource_binding = SOURCE_BINDING});
  host->answer_first = [&](const HttpRequest& request) {
    // Serves the whole file whatever range is asked.
    return std::optional(host->serve_file(HttpRequest{.url = request.url}));  // ignores the range
  };
  TransferCommand relay = relay_command();
  relay.cross_mode_checkpoint_stem = "clip_direct";
  const TransferResult result = run(relay);
  EXPECT_FALSE(result.resumed);
  EXPECT_EQ(read_file(result.path), CONTENT);
  // After the full answer the transfer asks again without adopting; the direct partial stays as it
  // was.
  EXPECT_EQ(host->requests.size(), 2u);
  EXPECT_EQ(read_file(partial("clip_direct.mp4")), CONTENT.substr(0, 2000));
}

TEST_F(EngineTest, TaskCheckpointsAreFoundAndDiscarded) {
  const std::string task = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_FALSE(HttpTransfer::has_task_checkpoint(folder.path(), task));
  // A partial whose name starts with the task id, followed by "_video_" and 64 hex characters,
  // counts as the task's checkpoint.
  testing::write_file(folder / (task + "_video_" + std::string(64, 'a') + ".mp4.part"), "x");
  EXPECT_TRUE(HttpTransfer::has_task_checkpoint(folder.path(), task));
  // A missing folder reports no checkpoint.
  EXPECT_FALSE(HttpTransfer::has_task_checkpoint(folder / "missing", task));
  HttpTransfer::discard_task_checkpoint(folder.path(), task);
  EXPECT_FALSE(HttpTransfer::has_task_checkpoint(folder.path(), task));
}

TEST(EngineConstructionTest, DerivesItsTimeLimitsFromOneSetting) {
  const HttpTransfer defaults;
  // By default the read, write and pool limits are 30 s, and the connect limit is 10 s.
  EXPECT_EQ(defaults.timeouts().read, std::chrono::seconds(30));
  EXPECT_EQ(defaults.timeouts().write, std::chrono::seconds(30));
  EXPECT_EQ(defaults.timeouts().pool, std::chrono::seconds(30));
  EXPECT_EQ(defaults.timeouts().connect, std::chrono::seconds(10));
  EXPECT_EQ(defaults.max_redirects(), 4);
  EXPECT_EQ(defaults.chunk_size(), 262144u);
  // A trickle of under 1 KiB over a whole read limit counts as a read timeout.
  EXPECT_EQ(defaults.timeouts().floor_window, std::chrono::seconds(30));
  EXPECT_EQ(defaults.timeouts().floor_bytes, 1024u);
  // A 5 s setting also brings the connect limit and the floor window down to 5 s.
  const HttpTransfer quick(HttpTransferOptions{.timeout = std::chrono::duration<double>(5.0)});
  EXPECT_EQ(quick.timeouts().connect, std::chrono::seconds(5));
  EXPECT_EQ(quick.timeouts().floor_window, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kovra::transfers

/*
 * Tests the header checks a download applies to responses: the media type against the transfer
 * kind, Content-Length, the Content-Range of a partial answer, and the total of an unsatisfied
 * range. failure_of returns the TransferFailure a call threw, or nothing. Malformed headers always
 * fail as INTEGRITY. Only an unsatisfied range's failure keeps the partial.
 */
#include "app/transfers/response_checks.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/transfers/transfer_failure.h"
#include "tests/transfers/failure_of.h"

namespace kovra::transfers {
namespace {

using testing::failure_of;

// Fields go in as listed, duplicates included, so repeated headers can be tested.
HttpHeaders with(std::initializer_list<HttpHeaders::Field> fields) { return HttpHeaders(fields); }

TEST(ContentTypeTest, AcceptsTheExpectedMediaAndGenericBinaryOnly) {
  const struct {
    const char* type;
    const char* kind;
    bool allowed;
  } cases[] = {
      {"Video/MP4; codecs=avc1", "video", true},
      {"video/quicktime", "video", true},
      {"video/x-anything", "video", true},
      {"video/mp4, text/html", "video", true},  // a repeated field: only the start counts
      {"", "video", true},
      {" ", "image", true},
      {" ;charset=x", "image", true},
      {"APPLICATION/OCTET-STREAM", "image", true},
      {"binary/octet-stream", "video", true},
      {"video/webm", "mixed", true},  // any kind but "image" wants video
      {"image/webp", "video", false},
      {"video/mp4", "image", false},
      {"audio/mp4", "video", false},
      {"audio/mp4", "image", false},
      {"text/html", "video", false},
      {"text/html", "image", false},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_allowed(c.type, c.kind), c.allowed) << c.type << " " << c.kind;
}

TEST(ContentLengthTest, ReadsDigitsAndRefusesEverythingElse) {
  // Spaces around the digits are trimmed and leading zeros are allowed. A missing header reads as
  // 0.
  EXPECT_EQ(content_length(with({{"Content-Length", " 1234 "}})), 1234);
  EXPECT_EQ(content_length(with({})), 0);
  EXPECT_EQ(content_length(with({{"Content-Length", "0"}})), 0);
  EXPECT_EQ(content_length(with({{"Content-Length", "007"}})), 7);
  // One length declared twice is one declaration.
  EXPECT_EQ(content_length(with({{"Content-Length", "10"}, {"content-length", "10"}})), 10);
  // A length too long for any integer exceeds every limit instead of wrapping.
  EXPECT_EQ(content_length(with({{"Content-Length", "99999999999999999999999"}})),
            std::numeric_limits<std::int64_t>::max());
  // Signs, inner spaces, decimals and lists are refused. The failure drops the partial
  // (preserve_partial false).
  for (const char* value : {"12a", "-5", "+5", "1 234", "12.0", "10, 10"}) {
    const auto failure = failure_of([&] { content_length(with({{"Content-Length", value}})); });
    ASSERT_TRUE(failure) << value;
    EXPECT_EQ(failure->kind, TransferFailureKind::INTEGRITY);
    EXPECT_FALSE(failure->preserve_partial);
  }
  // Two different declared lengths conflict and are refused.
  EXPECT_TRUE(failure_of([] { content_length(with({{"Content-Length", "10"}, {"Content-Length", "11"}})); }));
}

// The start must equal the one asked for, and a nonzero length must match exactly, while length 0
// accepts any end. "bytes 500-999/1000" passes for (500, 0) or (500, 500) but not for start 400 or
// length 400. The total must exceed the last byte, and it may not be '*' or 0.
TEST(ContentRangeTest, AcceptsOnlyTheRangeThatWasAskedFor) {
  using Bounds = std::pair<std::int64_t, std::int64_t>;
  const auto bounds = [](const char* value, std::int64_t start, std::int64_t length) {
    // RangeBounds.end is one past the last byte: "bytes 0-99/100" gives end 100 and total 100.
    const RangeBounds b = content_range_bounds(with({{"Content-Range", value}}), start, length);
    return Bounds(b.end, b.total);
  };
  EXPECT_EQ(bounds("bytes 0-99/100", 0, 100), Bounds(100, 100));
  EXPECT_EQ(bounds("BYTES 500-999/1000", 500, 0), Bounds(1000, 1000));
  EXPECT_EQ(bounds(" bytes 500-999/1000 ", 500, 500), Bounds(1000, 1000));
  EXPECT_EQ(bounds("bytes 0-0/1", 0, 1), Bounds(1, 1));

  const struct {
    const char* value;
    std::int64_t start;
    std::int64_t length;
  } refused[] = {
      {"bytes 500-999/1000", 400, 0},
      {"bytes 500-999/1000", 500, 400},
      {"bytes 500-999/999", 500, 0},
      {"bytes 5-4/10", 5, 0},
      {"bytes 0-0/0", 0, 0},
      {"bytes 0-99/*", 0, 0},
      {"bytes  0-99/100", 0, 0},
      {"bytes=0-99/100", 0, 0},
      {"items 0-99/100", 0, 0},
      {"bytes 0-99/100,", 0, 0},
      {"bytes 0-9/100, 20-29/100", 0, 0},
      {"", 0, 0},
  };
  // Format slips are refused too: a doubled space, '=' for the space, another unit, a trailing
  // comma, several ranges, or an empty value.
  for (const auto& c : refused) {
    const auto failure = failure_of([&] {
      content_range_bounds(with({{"Content-Range", c.value}}), c.start, c.length);
    });
    ASSERT_TRUE(failure) << c.value;
    EXPECT_EQ(failure->kind, TransferFailureKind::INTEGRITY);
  }
  // A missing Content-Range on a partial answer is itself a failure.
  EXPECT_TRUE(failure_of([] { content_range_bounds(with({}), 0, 0); }));
}

TEST(ContentRangeTest, UnsatisfiedRangeGivesTheTotalOrKeepsThePartial) {
  EXPECT_EQ(unsatisfied_content_range_total(with({{"Content-Range", "bytes */1000"}})), 1000);
  EXPECT_EQ(unsatisfied_content_range_total(with({{"Content-Range", "Bytes */0"}})), 0);
  for (const char* value : {"bytes */*", "bytes 0-99/1000", ""}) {
    const auto failure = failure_of([&] { unsatisfied_content_range_total(with({{"Content-Range", value}})); });
    ASSERT_TRUE(failure) << value;
    EXPECT_EQ(failure->kind, TransferFailureKind::INTEGRITY);
    EXPECT_TRUE(failure->preserve_partial);
  }
}

}  // namespace
}  // namespace kovra::transfers

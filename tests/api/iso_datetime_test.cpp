#include "app/api/iso_datetime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovra {
namespace {

struct Accepted {
  std::string text;
  std::string iso;  // the parsed value in DateTime's own ISO form
};

TEST(IsoDateTime, ReadsEveryAcceptedForm) {
  const std::vector<Accepted> cases = {
      // Calendar dates, extended and basic, with the offset kept as written.
      {"2024-05-01T09:30:15+08:00", "2024-05-01T09:30:15+08:00"},
      {"20240501T093015+0800", "2024-05-01T09:30:15+08:00"},
      {"2024-05-01T09:30:15-05:30", "2024-05-01T09:30:15-05:30"},
      {"2024-05-01T09:30:15-00:00", "2024-05-01T09:30:15+00:00"},
      // Any single separator character.
      {"2024-05-01 09:30:15+00:00", "2024-05-01T09:30:15+00:00"},
      {"2024-05-01時09:30:15+00:00", "2024-05-01T09:30:15+00:00"},
      {"2024-05-01509:30:15+00:00", "2024-05-01T09:30:15+00:00"},
      // Hours, minutes and seconds are each optional after the hour, in both forms.
      {"2024-05-01T09+08", "2024-05-01T09:00:00+08:00"},
      {"2024-05-01T09:30+0530", "2024-05-01T09:30:00+05:30"},
      {"2024-05-01T0930+05", "2024-05-01T09:30:00+05:00"},
      // Fractions after "." or ","; digits past the sixth are dropped, not rounded.
      {"2024-05-01T09:30:15.5+00:00", "2024-05-01T09:30:15.500000+00:00"},
      {"2024-05-01T09:30:15,123456789+00:00", "2024-05-01T09:30:15.123456+00:00"},
      {"2024-05-01T093015.999999999+00", "2024-05-01T09:30:15.999999+00:00"},
      // Offsets with seconds and a fraction of a second.
      {"2024-05-01T09:30:15+05:30:15", "2024-05-01T09:30:15+05:30:15"},
      {"2024-05-01T09:30:15+05:30:15.25", "2024-05-01T09:30:15+05:30:15.250000"},
      {"2024-05-01T09:30:15-053015,5", "2024-05-01T09:30:15-05:30:15.500000"},
      {"2024-05-01T00:00:00+23:59:59", "2024-05-01T00:00:00+23:59:59"},
      // ISO week dates; a week without a day is its Monday.
      {"2024-W18-3T12:00:00+00:00", "2024-05-01T12:00:00+00:00"},
      {"2024W183T12:00:00+00:00", "2024-05-01T12:00:00+00:00"},
      {"2024-W18T12:00:00+00:00", "2024-04-29T12:00:00+00:00"},
      {"2024W18T12:00:00+00:00", "2024-04-29T12:00:00+00:00"},
      {"2024-W18-12:00+00:00", "2024-04-29T12:00:00+00:00"},       // "-" separator after a week
      {"2020-W53-5T00:00:00+00:00", "2021-01-01T00:00:00+00:00"},  // leap year starting on a Wednesday
      {"2015-W53-7T00:00:00+00:00", "2016-01-03T00:00:00+00:00"},  // year starting on a Thursday
      {"2021-W01-1T00:00:00+00:00", "2021-01-04T00:00:00+00:00"},
      // Edges of the calendar and the clock.
      {"0001-01-01T00:00:00+00:00", "0001-01-01T00:00:00+00:00"},
      {"9999-12-31T23:59:59.999999+00:00", "9999-12-31T23:59:59.999999+00:00"},
      {"2024-02-29T00:00:00+00:00", "2024-02-29T00:00:00+00:00"},
      // No offset: read, and left without one for the caller to judge.
      {"2024-05-01T09:30:15", "2024-05-01T09:30:15"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_iso_date_time(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->iso_text(), c.iso) << c.text;
  }
}

TEST(IsoDateTime, RefusesEverythingElse) {
  const std::vector<std::string> cases = {
      "",
      "2024-05-01",               // a date alone
      "2024-05-01T",              // nothing after the separator
      "2024-122T12:00:00+00:00",  // ordinal dates are not among the forms
      "2024122T12:00:00+00:00",
      "2024-05-01T24:00:00+00:00",  // no end-of-day hour
      "2024-05-01T23:59:60+00:00",  // no leap second
      "2024-05-01T23:60+00:00",
      "2024-13-01T00:00:00+00:00",
      "2023-02-29T00:00:00+00:00",
      "2024-04-31T00:00:00+00:00",
      "0000-12-31T00:00:00+00:00",
      "10000-01-01T00:00:00+00:00",
      "2024-0501T00:00:00+00:00",  // mixed date forms
      "202405-01T00:00:00+00:00",
      "2024-5-01T00:00:00+00:00",
      "٢٠٢٤-05-01T00:00:00+00:00",  // digits outside ASCII
      "2024-05-01T9:30+00:00",
      "2024-05-01T09:3015+00:00",  // mixed time forms
      "2024-05-01T0930:15+00:00",
      "2024-05-01T09:30:15:00+00:00",
      "2024-05-01T09:30:15.+00:00",  // a point without digits
      "2024-05-01T09.5+00:00",       // a fraction of an hour or a minute is no fraction of a second
      "2024-05-01T09:30.5+00:00",
      "2024-05-01T09:30:15.12a+00:00",
      "2024-05-01T09:30:15.1234567x+00:00",  // dropped digits must still be digits
      "2024-05-01T09:30:15Z",                // "Z" is the caller's to replace
      "2024-05-01T09:30:15z",
      "2024-05-01T09:30:15+24:00",
      "2024-05-01T09:30:15+08:60",
      "2024-05-01T09:30:15+8",
      "2024-05-01T09:30:15+08:00:00:00",
      "2024-05-01T09:30:15+08:00.5",
      "2024-05-01T09:30:15+08:00 ",
      "2024-05-01T09:30:15+08:00+01:00",
      "2024-05-01T09:30:15+",
      "2024-W54-1T00:00:00+00:00",
      "2024-W00-1T00:00:00+00:00",
      "2024-W18-8T00:00:00+00:00",
      "2024-W18-0T00:00:00+00:00",
      "2021-W53-1T00:00:00+00:00",  // 2021 has 52 weeks
      "9999-W52-6T00:00:00+00:00",  // falls in the year 10000
      "2024-W1-1T00:00:00+00:00",
      "2024W18-3T00:00:00+00:00",
      std::string("2024-05-01T09:30:15+00:00\xff"),
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(parse_iso_date_time(text)) << text;
  }
}

TEST(IsoDateTime, SameInstantAtDifferentOffsets) {
  const auto east = parse_iso_date_time("2024-05-01T17:30:00+08:00");
  const auto utc = parse_iso_date_time("2024-05-01T09:30:00+00:00");
  ASSERT_TRUE(east && utc);
  EXPECT_EQ(east->unix_us(), utc->unix_us());
  EXPECT_EQ(east->offset_seconds(), 8 * 3600);
  EXPECT_NE(*east, *utc);
}

}  // namespace
}  // namespace kovra

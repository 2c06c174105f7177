#include "app/domain/datetime.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "app/domain/value_errors.h"

namespace kovra {
namespace {

constexpr std::int64_t HALF_SECOND_US = 500'000;
constexpr std::int64_t SECOND_US = 1'000'000;

TEST(DateTimeInstant, WithoutAnOffsetOrderingReadsTheClockAsUtc) {
  const DateTime naive(2026, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(naive.unix_us_naive_as_utc(), DateTime(2026, 1, 2, 3, 4, 5, 6, 0).unix_us());
  const DateTime east(2026, 1, 2, 3, 4, 5, 6, 8 * 3600);
  EXPECT_EQ(east.unix_us_naive_as_utc(), east.unix_us());
}

TEST(DateTimeExactOffset, KeepsTheSubSecondPartOfTheOffset) {
  // 05:30:15.5 east: the instant lies that much before the same wall clock in UTC.
  const DateTime east = DateTime::with_exact_offset(2024, 5, 1, 12, 0, 0, 0, 19'815 * SECOND_US + HALF_SECOND_US);
  const DateTime utc(2024, 5, 1, 12, 0, 0, 0, 0);
  EXPECT_EQ(utc.unix_us() - east.unix_us(), 19'815 * SECOND_US + HALF_SECOND_US);
  EXPECT_EQ(east.offset_seconds(), 19'815);
  EXPECT_EQ(east.offset_microseconds(), 19'815 * SECOND_US + HALF_SECOND_US);
  EXPECT_EQ(east.iso_text(), "2024-05-01T12:00:00+05:30:15.500000");
  EXPECT_FALSE(east.is_utc());
  EXPECT_NE(east, DateTime(2024, 5, 1, 12, 0, 0, 0, 19'815));

  // Moving along the clock keeps the whole offset.
  const DateTime later = east.plus_microseconds(SECOND_US);
  EXPECT_EQ(later.offset_microseconds(), east.offset_microseconds());
  EXPECT_EQ(later.unix_us() - east.unix_us(), SECOND_US);
}

TEST(DateTimeExactOffset, NegativeAndBelowOneSecondOffsets) {
  const DateTime west = DateTime::with_exact_offset(2024, 5, 1, 0, 0, 0, 0, -HALF_SECOND_US);
  EXPECT_EQ(west.offset_seconds(), 0);
  EXPECT_FALSE(west.is_utc());
  EXPECT_EQ(west.iso_text(), "2024-05-01T00:00:00-00:00:00.500000");
  EXPECT_EQ(west.unix_us() - DateTime(2024, 5, 1, 0, 0, 0, 0, 0).unix_us(), HALF_SECOND_US);

  const DateTime zero = DateTime::with_exact_offset(2024, 5, 1, 0, 0, 0, 0, 0);
  EXPECT_TRUE(zero.is_utc());
  EXPECT_EQ(zero, DateTime(2024, 5, 1, 0, 0, 0, 0, 0));
  EXPECT_EQ(std::hash<DateTime>{}(zero), std::hash<DateTime>{}(DateTime(2024, 5, 1, 0, 0, 0, 0, 0)));

  EXPECT_FALSE(DateTime(2024, 5, 1).offset_microseconds());
}

TEST(DateTimeExactOffset, RefusesAnOffsetOfADayOrMore) {
  constexpr std::int64_t day_us = 86'400 * SECOND_US;
  EXPECT_NO_THROW(DateTime::with_exact_offset(2024, 5, 1, 0, 0, 0, 0, day_us - 1));
  EXPECT_NO_THROW(DateTime::with_exact_offset(2024, 5, 1, 0, 0, 0, 0, -(day_us - 1)));
  EXPECT_THROW(DateTime::with_exact_offset(2024, 5, 1, 0, 0, 0, 0, day_us), InvalidValue);
  EXPECT_THROW(DateTime::with_exact_offset(2024, 5, 1, 0, 0, 0, 0, -day_us), InvalidValue);
}

}  // namespace
}  // namespace kovra

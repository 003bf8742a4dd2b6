#include "model/instant.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/test_support.h"

namespace quorvel {
namespace {

constexpr Instant kSecond = 1'000'000;

TEST(StoredTime, IsoTextsAndEpochNumbers) {
  constexpr Instant kBase = 1714557600 * kSecond;  // 2024-05-01T10:00:00Z
  const std::pair<const char*, std::optional<Instant>> cases[] = {
      {"2024-05-01T10:00:00Z", kBase},
      {"2024-05-01T10:00:00+00:00", kBase},
      {"2024-05-01 10:00:00", kBase},  // no zone: UTC, as records are kept
      {"2024-05-01T12:00+02:00", kBase},
      {"2024-05-01T05:30:00-0430", kBase},
      {"2024-05-01T10:00:00.250Z", kBase + 250'000},
      {"2024-05-01T10:00:00.1234567Z", kBase + 123'456},
      {" 2024-05-01T10:00Z ", kBase},
      {"2024-05-01", kBase - Instant{10} * 3600 * kSecond},
      {"2024-02-29", 1709164800 * kSecond},
      {"1714557600", kBase},
      {"1714557600000", kBase},
      {"1714557600.5", kBase + 500'000},
      {"2023-02-29", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T10Z", std::nullopt},
      {"2024-05-01T10:00:00+2", std::nullopt},
      {"May 1, 2024", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1e12", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_stored_time(text), want) << text;
  EXPECT_EQ(parse_stored_time("1969-12-31T23:59:59Z"), -kSecond);
}

// Two hours east of UTC, without daylight saving.
class EastZone : public ::testing::Test {
 protected:
  EastZone() {
    tz_.emplace("TZ", "UTC-2");
    tzset();
  }
  ~EastZone() override {
    tz_.reset();
    tzset();
  }

 private:
  std::optional<testing::ScopedEnv> tz_;
};

using TypedTimeTest = EastZone;

TEST_F(TypedTimeTest, NoZoneMeansLocalTimeAndADateIsItsWholeDay) {
  auto day = parse_typed_time("2024-05-01");
  ASSERT_TRUE(day);
  EXPECT_EQ(day->at, *parse_stored_time("2024-04-30T22:00:00Z"));
  EXPECT_EQ(day->day_end, *parse_stored_time("2024-05-01T22:00:00Z"));
  auto end_of_year = parse_typed_time("2024-12-31");
  EXPECT_EQ(end_of_year->day_end, *parse_stored_time("2024-12-31T22:00:00Z"));

  auto local = parse_typed_time("2024-05-01T10:30");
  EXPECT_EQ(local->at, *parse_stored_time("2024-05-01T08:30:00Z"));
  EXPECT_FALSE(local->day_end);
  auto zoned = parse_typed_time("2024-05-01T10:30:00Z");
  EXPECT_EQ(zoned->at, *parse_stored_time("2024-05-01T10:30:00Z"));

  EXPECT_FALSE(parse_typed_time("1714557600"));  // numbers are for stores, not for people
  EXPECT_FALSE(parse_typed_time("2024-13-01"));
}

using ShortLocalTime = EastZone;

TEST_F(ShortLocalTime, MinutesInTheLocalZoneAcrossDayAndYearEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2024-05-01T10:00:59Z", "2024-05-01 12:00"},
      {"2024-12-31T23:30:00Z", "2025-01-01 01:30"},
      {"2024-05-01T10:00:00+05:00", "2024-05-01 07:00"},
  };
  for (const auto& [stored, want] : cases) EXPECT_EQ(short_local_time(*parse_stored_time(stored)), want) << stored;
  EXPECT_EQ(short_local_time(-1), "1970-01-01 01:59");  // a moment before 1970 is not rounded up
}

}  // namespace
}  // namespace quorvel

#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/harness.h"

namespace vorn::base {
namespace {

TEST(Time, ParseAndFormat) {
  struct Case {
    std::string in, out;
    std::int64_t secs;
    int nsec, offset;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", 0, 0, 0},
      {"2024-05-01T10:20:30+02:00", "2024-05-01T10:20:30+02:00", 1714551630, 0, 7200},
      {"2024-05-01T10:20:30.5-07:30", "2024-05-01T10:20:30.5-07:30", 1714585830, 500000000, -27000},
      {"2024-02-29T23:59:59.123456789Z", "2024-02-29T23:59:59.123456789Z", 1709251199, 123456789, 0},
      {"2024-02-29T23:59:59.1234567891Z", "2024-02-29T23:59:59.123456789Z", 1709251199, 123456789, 0},
      {"2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00Z", 1704067200, 0, 0},
      {"2024-01-01t00:00:00+00:00", "2024-01-01T00:00:00Z", 1704067200, 0, 0},
      {"1969-12-31T23:59:59.9z", "1969-12-31T23:59:59.9Z", -1, 900000000, 0},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", -62135596800, 0, 0},
      {"9999-12-31T23:59:59+23:59", "9999-12-31T23:59:59+23:59", 253402214459, 0, 86340},
  };
  for (const auto& c : cases) {
    Result<Time> t = Time::parse(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().text();
    EXPECT_EQ(t->format(), c.out) << c.in;
    EXPECT_EQ(t->unixSeconds(), c.secs) << c.in;
    EXPECT_EQ(t->nanosecond(), c.nsec) << c.in;
    EXPECT_EQ(t->offset(), c.offset) << c.in;
  }
}

TEST(Time, ParseErrors) {
  const std::string bad[] = {
      "",
      "2024-05-01",
      "2024-05-01T10:20:30",
      "2024-05-01 10:20:30Z",
      "2024-13-01T10:20:30Z",
      "2023-02-29T10:20:30Z",
      "2024-04-31T10:20:30Z",
      "2024-05-00T10:20:30Z",
      "2024-05-01T24:00:00Z",
      "2024-05-01T10:60:00Z",
      "2024-05-01T10:20:60Z",
      "2024-05-01T10:20:30.Z",
      "2024-05-01T10:20:30+0200",
      "2024-05-01T10:20:30+24:00",
      "2024-05-01T10:20:30+02:60",
      "2024-05-01T10:20:30Zx",
      "24-05-01T10:20:30Z",
      "+2024-05-01T10:20:30Z",
  };
  for (const auto& s : bad) EXPECT_FALSE(Time::parse(s).ok()) << s;
  EXPECT_EQ(Time::parse("2024-13-01T10:20:30Z").error().text(),
            "parsing time \"2024-13-01T10:20:30Z\" as RFC 3339: month out of range");
}

TEST(Time, CivilAndArithmetic) {
  Time t = *Time::parse("2024-03-01T01:30:00+02:00");
  Time::Civil c = t.civil();
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.hour, 1);
  EXPECT_EQ(c.weekday, 5);  // a Friday
  EXPECT_EQ(c.yearDay, 61);
  Time::Civil u = t.utc().civil();
  EXPECT_EQ(u.month, 2);
  EXPECT_EQ(u.day, 29);
  EXPECT_EQ(u.hour, 23);
  EXPECT_EQ(t.utc().format(), "2024-02-29T23:30:00Z");
  EXPECT_TRUE(t.equal(t.utc()));
  EXPECT_FALSE(t == t.utc());
  Time later = t.add(std::chrono::milliseconds(1500));
  EXPECT_EQ(later.format(), "2024-03-01T01:30:01.5+02:00");
  EXPECT_EQ(later.sub(t), std::chrono::milliseconds(1500));
  EXPECT_TRUE(t.before(later));
  EXPECT_TRUE(later.after(t));
  EXPECT_EQ(Time::fromUnix(10, -1).format(), "1970-01-01T00:00:09.999999999Z");
  EXPECT_EQ(Time::fromUnix(-1, 0).civil().weekday, 3);  // 1969-12-31, a Wednesday
  EXPECT_TRUE(Time().isZero());
}

TEST(Time, SpansPastWhatNanosecondsHold) {
  using ns = std::chrono::nanoseconds;
  using s = std::chrono::seconds;
  struct Case {
    const char *later, *earlier;
    ns sub;
    s subSeconds;
  } cases[] = {
      {"2026-01-01T00:00:01.25Z", "2026-01-01T00:00:00.5Z", std::chrono::milliseconds(750), s(0)},
      {"2026-01-01T00:00:02.25Z", "2026-01-01T00:00:00.5Z", std::chrono::milliseconds(1750), s(1)},
      {"2026-01-01T00:00:00.5Z", "2026-01-01T00:00:02.25Z", std::chrono::milliseconds(-1750), s(-1)},
      {"2262-04-11T23:47:16.854775807Z", "1970-01-01T00:00:00Z", ns::max(), s(9223372036)},
      {"9999-12-31T23:59:59Z", "2026-01-01T00:00:00Z", ns::max(), s(251635075199)},
      {"2026-01-01T00:00:00Z", "9999-12-31T23:59:59Z", ns::min(), s(-251635075199)},
      {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999Z", ns::min(), s(-315537897599)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.later) + " - " + c.earlier);
    Time later = *Time::parse(c.later), earlier = *Time::parse(c.earlier);
    EXPECT_EQ(later.sub(earlier), c.sub);
    EXPECT_EQ(later.subSeconds(earlier), c.subSeconds);
  }
  Time far = Time::fromUnix(std::numeric_limits<std::int64_t>::max());
  Time near = Time::fromUnix(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(far.sub(near), ns::max());
  EXPECT_EQ(near.subSeconds(far), s::min());
}

TEST(Time, TheMachinesOwnZone) {
  testing::ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    Time t;
    int offset;
    const char* name;
    int hour;
  } cases[] = {
      {*Time::parse("2026-01-15T12:30:00Z"), 3600, "CET", 13},
      {*Time::parse("2026-07-15T12:30:00+05:00"), 7200, "CEST", 9},
      // Past the years the system's calendar holds: UTC, unnamed.
      {Time::fromUnix(std::numeric_limits<std::int64_t>::max() / 2), 0, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t.format());
    localZone z = localZoneAt(c.t);
    EXPECT_EQ(z.offset, c.offset);
    EXPECT_EQ(z.name, c.name);
    EXPECT_EQ(c.t.local().offset(), c.offset);
    EXPECT_TRUE(c.t.local().equal(c.t));
    if (c.hour >= 0) {
      EXPECT_EQ(c.t.local().civil().hour, c.hour);
    }
  }
}

}  // namespace
}  // namespace vorn::base

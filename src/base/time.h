// An instant with the UTC offset it was written in, read and written as RFC 3339
// ("2024-05-01T10:20:30.5+02:00"). The offset is kept so that a time can be shown in the
// zone the server sent; comparisons are by instant.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorn::base {

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  Time() = default;

  // sec seconds and nsec nanoseconds after 1970-01-01T00:00:00Z, shown at offset
  // offsetSeconds east of UTC. nsec may be outside [0, 1e9): it is carried into sec.
  static Time fromUnix(std::int64_t sec, std::int64_t nsec = 0, int offsetSeconds = 0);

  // RFC 3339: YYYY-MM-DDTHH:MM:SS, an optional fraction of seconds (digits past nine are
  // dropped), then "Z" or ±HH:MM. "t" and "z" are accepted for "T" and "Z".
  static Result<Time> parse(std::string_view text);

  // RFC 3339 with the fraction's trailing zeros dropped and "Z" for offset 0.
  std::string format() const;

  bool isZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  std::int64_t unixSeconds() const { return sec_; }
  int nanosecond() const { return nsec_; }
  // Seconds east of UTC.
  int offset() const { return offset_; }

  Time utc() const { return in(0); }
  Time in(int offsetSeconds) const;
  // The same instant at the offset of the machine's own zone (localZoneAt).
  Time local() const;

  // Calendar fields at the time's own offset.
  struct Civil {
    int year, month, day;  // month 1-12, day 1-31
    int hour, minute, second;
    int weekday;  // 0 Sunday to 6 Saturday
    int yearDay;  // 1-366
  };
  Civil civil() const;

  Time add(std::chrono::nanoseconds d) const;
  // this - earlier, held at the limits of nanoseconds (about 292 years either way) when it
  // is longer.
  std::chrono::nanoseconds sub(const Time& earlier) const;
  // this - earlier in whole seconds, the fraction dropped: for spans longer than sub holds.
  std::chrono::seconds subSeconds(const Time& earlier) const;

  bool equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  bool before(const Time& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  bool after(const Time& o) const { return o.before(*this); }
  // Same instant and same offset.
  friend bool operator==(const Time&, const Time&) = default;

 private:
  static constexpr std::int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z
  std::int64_t sec_ = kZeroSec;
  std::int32_t nsec_ = 0;
  std::int32_t offset_ = 0;
};

// The machine's own zone at an instant (TZ, else the system's): its offset east of UTC
// and its abbreviation ("CET"); UTC without a name when the zone cannot be read.
struct localZone {
  int offset = 0;
  std::string name;
};
localZone localZoneAt(const Time& t);

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar, and back.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day);

}  // namespace vorn::base

/*
 * Converts between instants, calendar fields and RFC 3339 text. An instant is held as whole
 * seconds from 1970 plus nanoseconds in [0, 1e9), a range that fromUnix restores for parse and
 * add. The offset is kept beside it and never changes the instant: parse subtracts it from the
 * written clock time, civil adds it back, and format prints what civil returns. The calendar
 * functions count days in 400-year eras whose years begin on 1 March.
 */
#include "base/time.h"

#include <ctime>

#include "base/format.h"

namespace vorn::base {

namespace {

constexpr std::int64_t kNano = 1000000000;

// Rounds toward minus infinity where the built-in division rounds toward zero, so times before
// 1970 fall in the right day: floorDiv(-1, 86400) is -1, not 0. The remainder a - q * b is then
// never negative for a positive b.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

bool leapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be 1 to 12, as it indexes the table unchecked; parse tests it first.
int daysIn(std::int64_t year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// Reads exactly n digits at s[i..].
bool digits(std::string_view s, size_t i, size_t n, int& out) {
  // The bounds test here lets parse call this at a position past the end of a short text.
  if (i + n > s.size()) return false;
  out = 0;
  for (size_t k = 0; k < n; k++) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // January and February count as the end of the year before, so the leap day is the last day of
  // its year and shifts no later month.
  y -= m <= 2;
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // (153 * mp + 2) / 5 gives the days before month mp, counted from March as 0: 0 for March, 31
  // for April, 306 for January.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the count for 1970-01-01: 4 * 146097 + 135080 - 719468 =
  // 0.
  return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era alone: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

Time Time::fromUnix(std::int64_t sec, std::int64_t nsec, int offsetSeconds) {
  Time t;
  // A negative nsec borrows a second: sec 5 and nsec -1 become 4 and 999999999. equal and before
  // compare field by field and need this single form for each instant.
  t.sec_ = sec + floorDiv(nsec, kNano);
  t.nsec_ = static_cast<std::int32_t>(nsec - floorDiv(nsec, kNano) * kNano);
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::in(int offsetSeconds) const {
  Time t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

// The offset is looked up for this very instant, since a zone's offset can change over the year.
Time Time::local() const { return in(localZoneAt(*this).offset); }

localZone localZoneAt(const Time& t) {
  std::time_t secs = static_cast<std::time_t>(t.unixSeconds());
  std::tm tm{};
  // On failure the default localZone is returned: offset 0 and an empty name.
  if (!localtime_r(&secs, &tm)) return {};
  return {static_cast<int>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
}

Time Time::add(std::chrono::nanoseconds d) const {
  std::int64_t n = d.count();
  // Splitting n first keeps the nanosecond sum below 2e9 in size; a negative remainder is carried
  // by fromUnix.
  return fromUnix(sec_ + n / kNano, nsec_ + n % kNano, offset_);
}

std::chrono::nanoseconds Time::sub(const Time& earlier) const {
  using ns = std::chrono::nanoseconds;
  std::int64_t secs = 0, whole = 0, total = 0;
  std::int64_t frac = nsec_ - earlier.nsec_;
  // A difference of seconds too large for 64 bits is held at the limit on its own side, as is a
  // product too large in the next step.
  if (__builtin_sub_overflow(sec_, earlier.sec_, &secs)) return sec_ < earlier.sec_ ? ns::min() : ns::max();
  if (__builtin_mul_overflow(secs, kNano, &whole)) return secs < 0 ? ns::min() : ns::max();
  // Adding can only pass a limit when both parts have frac's sign.
  if (__builtin_add_overflow(whole, frac, &total)) return frac < 0 ? ns::min() : ns::max();
  return ns(total);
}

std::chrono::seconds Time::subSeconds(const Time& earlier) const {
  using s = std::chrono::seconds;
  std::int64_t secs = 0;
  if (__builtin_sub_overflow(sec_, earlier.sec_, &secs)) return sec_ < earlier.sec_ ? s::min() : s::max();
  // The fraction is dropped toward zero: a second not yet complete does not count.
  if (secs > 0 && nsec_ < earlier.nsec_) secs--;
  // The same toward zero for negative spans: 3.7 s - 5.2 s starts as -2 and becomes -1.
  if (secs < 0 && nsec_ > earlier.nsec_) secs++;
  return s(secs);
}

Time::Civil Time::civil() const {
  std::int64_t local = sec_ + offset_;
  std::int64_t days = floorDiv(local, 86400);
  std::int64_t rest = local - days * 86400;
  Civil c{};
  std::int64_t y;
  civilFromDays(days, y, c.month, c.day);
  c.year = static_cast<int>(y);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest % 3600 / 60);
  c.second = static_cast<int>(rest % 60);
  // days % 7 lies in -6 to 6, so adding 11 keeps the sum positive. Day 0 gives 11 % 7 = 4, a
  // Thursday, and day -1 gives 3.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  c.yearDay = static_cast<int>(days - daysFromCivil(y, 1, 1) + 1);
  return c;
}

Result<Time> Time::parse(std::string_view s) {
  auto bad = [&](std::string_view why) { return errorf("parsing time %q as RFC 3339: %s", s, why); };
  int year, month, day, hour, minute, second;
  // The order of the tests matters: each size check comes before the character it guards is read,
  // and || stops at the first failure.
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) || s.size() < 8 ||
      s[7] != '-' || !digits(s, 8, 2, day) || s.size() < 11 || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) ||
      s.size() < 17 || s[16] != ':' || !digits(s, 17, 2, second)) {
    return bad("not of the form 2006-01-02T15:04:05Z07:00");
  }
  if (month < 1 || month > 12) return bad("month out of range");
  if (day < 1 || day > daysIn(year, month)) return bad("day out of range");
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  if (second > 59) return bad("second out of range");
  size_t i = 19;
  std::int64_t nsec = 0;
  if (i < s.size() && s[i] == '.') {
    i++;
    size_t start = i;
    // The first digit is worth 100000000 ns, so ".5" gives 500000000. After nine digits scale is 0
    // and further digits add nothing.
    std::int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nsec += (s[i] - '0') * scale;
      scale /= 10;
      i++;
    }
    if (i == start) return bad("no digits after the decimal point");
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // digits has shown only that i + 3 is at most the size, so the colon's position needs its own
    // check.
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) {
      return bad("bad time zone offset");
    }
    if (oh > 23 || om > 59) return bad("time zone offset out of range");
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad("missing time zone offset");
  }
  if (i != s.size()) return bad("extra text after the time");
  std::int64_t local = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // Local time minus offset gives UTC: 10:20:30+02:00 is stored as 08:20:30 with offset 7200.
  return fromUnix(local - offset, nsec, offset);
}

std::string Time::format() const {
  Civil c = civil();
  std::string out =
      base::format("%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (nsec_ != 0) {
    // Padding to nine digits keeps leading zeros: 50000000 ns becomes "050000000", then "05". The
    // trimming loop ends because nsec_ is not 0.
    std::string frac = base::format("%09d", nsec_);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset_ == 0) {
    out += "Z";
  } else {
    // The sign is taken off before dividing so that it prints once: -19800 gives "-05:30".
    int a = offset_ < 0 ? -offset_ : offset_;
    out += base::format("%s%02d:%02d", offset_ < 0 ? "-" : "+", a / 3600, a % 3600 / 60);
  }
  return out;
}

}  // namespace vorn::base

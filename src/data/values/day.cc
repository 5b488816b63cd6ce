/*
 * Converts between calendar dates and day numbers, and builds date texts, month bounds and counts
 * of 30-day months on that. Both directions pass through a count of days since 1970-01-01, which
 * kEpoch shifts so that 28 December 1800 becomes 0. The month and formatting functions split a day
 * number with YmdFromDay and, where they need one back, join the parts with DayFromYmd.
 */
#include "data/values/day.h"

#include <algorithm>

#include <fmt/format.h>

namespace ppto {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// algorithm), valid for any month/day overflow after normalising the month.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from 1 March, so that a leap day ends its year and shifts no later month;
  // January and February belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing by 365. For doe 1460, the 29 February that closes the
  // fourth year, this gives 1459 / 365 = 3, so the day stays in that year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// 28 December 1800 is day 0.
const int64_t kEpoch = DaysFromCivil(1800, 12, 28);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

Day DayFromYmd(int year, int month, int day) {
  // Normalise the month first so that month 13 is January of the next year.
  int64_t y = year;
  int64_t m = month - 1;
  // Rounds down for negative values too: month 0 gives m = -1, hence one year back, and the next
  // line turns it into 12, December of that earlier year.
  y += m >= 0 ? m / 12 : (m - 11) / 12;
  m = ((m % 12) + 12) % 12 + 1;
  return Day(static_cast<int32_t>(DaysFromCivil(y, m, 1) + (day - 1) - kEpoch));
}

YearMonthDay YmdFromDay(Day d) {
  YearMonthDay r;
  CivilFromDays(d.n + kEpoch, r.year, r.month, r.day);
  return r;
}

Day MinAcceptedDay() { return DayFromYmd(1801, 1, 1); }
Day MaxAcceptedDay() { return DayFromYmd(9999, 12, 31); }

std::optional<Day> ParseIsoDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y = 0, m = 0, d = 0;
  if (!digits(0, 4, y) || !digits(5, 2, m) || !digits(8, 2, d)) return std::nullopt;
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return std::nullopt;
  const Day day = DayFromYmd(y, m, d);
  // The lower bound is day 4, so a parsed date is never the day 0 that stands for no date.
  if (day < MinAcceptedDay() || day > MaxAcceptedDay()) return std::nullopt;
  return day;
}

// Day 0 is not blanked here: it prints as 1800-12-28, which ParseIsoDate refuses.
std::string FormatIsoDate(Day d) {
  const YearMonthDay ymd = YmdFromDay(d);
  return fmt::format("{:04d}-{:02d}-{:02d}", ymd.year, ymd.month, ymd.day);
}

std::string_view MonthName(int month) {
  static constexpr std::string_view kNames[] = {"January",   "February", "March",    "April",
                                                "May",       "June",     "July",     "August",
                                                "September", "October",  "November", "December"};
  return month >= 1 && month <= 12 ? kNames[month - 1] : std::string_view();
}

std::string FormatLongDate(Day d) {
  if (!d.IsSet()) return "";
  const YearMonthDay ymd = YmdFromDay(d);
  return std::to_string(ymd.day) + " " + std::string(MonthName(ymd.month)) + " " +
         std::to_string(ymd.year);
}

std::string FormatDayPicture(Day d) {
  if (!d.IsSet()) return std::string();
  const YearMonthDay ymd = YmdFromDay(d);
  return fmt::format("{:02d}.{:02d}.{:04d}", ymd.day, ymd.month, ymd.year);
}

// From 31 January to 1 March of one year this gives 2 * 30 + (1 - 31) = 30.
int32_t CommercialDays(Day from, Day to) {
  const YearMonthDay a = YmdFromDay(from);
  const YearMonthDay b = YmdFromDay(to);
  return (b.year - a.year) * 360 + (b.month - a.month) * 30 + (b.day - a.day);
}

Day MonthEnd(Day d) {
  const YearMonthDay ymd = YmdFromDay(d);
  const int year = ymd.month == 12 ? ymd.year + 1 : ymd.year;
  const int month = ymd.month == 12 ? 1 : ymd.month + 1;
  // Stepping back from the 1st of the next month needs no month lengths and no leap-year test.
  return DayFromYmd(year, month, 1) - 1;
}

Day MonthStart(Day d) {
  const YearMonthDay ymd = YmdFromDay(d);
  return DayFromYmd(ymd.year, ymd.month, 1);
}

int32_t CommercialSpan(Day first, Day last) {
  constexpr int32_t kCommercialMonth = 30;
  if (last < first) return 0;
  int32_t total = 0;
  // `m` is the 1st of each month touched. 15 January to 28 February 2023 gives 30 - 15 + 1 = 16,
  // then 30 for February: 46.
  for (Day m = MonthStart(first); m <= last; m = MonthEnd(m) + 1) {
    const Day from = std::max(first, m);
    const Day to = std::min(last, MonthEnd(m));
    // A start on the 31st counts as the 30th, so 31 January alone is one day.
    const int32_t a = std::min(YmdFromDay(from).day, kCommercialMonth);
    const int32_t b =
        to == MonthEnd(m) ? kCommercialMonth : std::min(YmdFromDay(to).day, kCommercialMonth);
    total += std::max(0, b - a + 1);
  }
  return total;
}

}  // namespace ppto

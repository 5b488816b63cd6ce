// Day numbers and times of day.
//
// A date is a whole day number: day 0 is 28 December 1800, so 1 December 2006
// is day 75213. Day 0 also stands for "no date" (a cleared buffer, a NULL
// column). A time of day is hundredths of a second since midnight plus one
// (1 to 8,640,000).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ppto {

struct Day {
  int32_t n = 0;

  constexpr Day() = default;
  constexpr explicit Day(int32_t v) : n(v) {}

  bool IsSet() const { return n != 0; }
  friend constexpr bool operator==(Day a, Day b) { return a.n == b.n; }
  friend constexpr auto operator<=>(Day a, Day b) { return a.n <=> b.n; }
  constexpr Day operator+(int32_t d) const { return Day(n + d); }
  constexpr Day operator-(int32_t d) const { return Day(n - d); }
  constexpr int32_t operator-(Day o) const { return n - o.n; }
};

struct YearMonthDay {
  int year = 0;
  int month = 0;
  int day = 0;
};

// Day number of a calendar date. Day overflow rolls over as day-number
// arithmetic does (29 February of a common year is 1 March).
Day DayFromYmd(int year, int month, int day);
YearMonthDay YmdFromDay(Day d);

// Smallest and largest day numbers the engine accepts from outside
// (1 January 1801 .. 31 December 9999).
Day MinAcceptedDay();
Day MaxAcceptedDay();

// "YYYY-MM-DD", the storage form. Returns nullopt for malformed or impossible
// dates and dates outside the accepted range.
std::optional<Day> ParseIsoDate(std::string_view s);
std::string FormatIsoDate(Day d);

// "DD.MM.YYYY", the picture used by trace lines. Day 0 prints as blank.
std::string FormatDayPicture(Day d);

// For people: "31 December 2024" and the month's English name ("July" for
// 7; empty outside 1..12). Day 0 prints as blank.
std::string FormatLongDate(Day d);
std::string_view MonthName(int month);

// Commercial day count: year difference x 360 + month difference x 30 + day
// difference, with no correction for the 31st or February.
int32_t CommercialDays(Day from, Day to);

// Commercial days of first..last, both included, counted month by month: 30
// to a month, the 31st adds none and a month's last day counts as its 30th
// (so all of February is 30 days). 0 when last is before first.
int32_t CommercialSpan(Day first, Day last);

// The first and the last day of the month `d` lies in.
Day MonthStart(Day d);
Day MonthEnd(Day d);

using TimeOfDay = int32_t;  // hundredths since midnight + 1

struct Timestamp {
  Day date;
  TimeOfDay time = 1;
};

}  // namespace ppto

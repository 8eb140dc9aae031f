/*
 * Converts a Unix time to its UTC year and month with integer day arithmetic alone, needing no
 * time-zone data or clock.
 */
#include "lib/stores/calendar_month.h"

#include <cstdio>

namespace veska {

std::string month_text(std::int64_t unix_seconds) {
  // Clamping keeps days non-negative, so the truncating divisions below act as floor divisions.
  if (unix_seconds < 0) unix_seconds = 0;
  // Civil-from-days: eras of 146097 days starting on 0000-03-01.
  const std::int64_t days = unix_seconds / 86400 + 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // mp counts months from March: 0 is March, 10 is January, 11 is February.
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year; unix 0 gives days 719468, month 1, year
  // 1970.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld", static_cast<long long>(year), static_cast<long long>(month));
  return buffer;
}

}  // namespace veska

#pragma once
// The UTC calendar month a moment falls in: the usage counter starts again
// with each month.
#include <cstdint>
#include <string>

namespace veska {

// "YYYY-MM" of the UTC calendar month holding `unix_seconds` (negative counts as 0).
std::string month_text(std::int64_t unix_seconds);

}  // namespace veska

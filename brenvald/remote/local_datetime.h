#pragma once
// The service's date-times: local, without a zone. They are held "naive"
// (Qt::UTC used as a wall clock), so that differences are plain wall-clock
// differences, as the service means them.

#include <QDateTime>
#include <cstdint>
#include <string>

namespace brenvald {

// A date alone (midnight at its start) or a date and time joined by "T",
// seconds and a fraction of up to six digits optional. Throws
// std::runtime_error for anything else, a zone included.
QDateTime parse_local_datetime(const std::string& text);
// YYYY-MM-DDTHH:MM:SS, with ".ffffff" when the fraction is not zero.
std::string format_local_datetime(const QDateTime& naive);

// Whole days from `from` to `to`, rounded down: 6 days 23 hours gives 6, one
// hour ahead 0, one hour past -1, 25 hours past -2.
std::int64_t whole_days_between(const QDateTime& from, const QDateTime& to);

}  // namespace brenvald

/*
 * Turns the service's zone-free date-times into QDateTime values and back, and counts the days
 * between two of them. Qt::UTC serves as a plain clock without daylight-saving jumps, so a day is
 * exactly 24 hours.
 */
#include "brenvald/remote/local_datetime.h"

#include <QRegularExpression>
#include <stdexcept>

namespace brenvald {

QDateTime parse_local_datetime(const std::string& text) {
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})"
                       "(?:T(\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,6}))?)?)?"
                       "(Z|[+-]\\d{2}(?::?\\d{2})?)?$"));
    const auto m = re.match(QString::fromStdString(text));
    if (!m.hasMatch()) throw std::runtime_error("invalid ISO date-time: '" + text + "'");
    if (!m.captured(8).isEmpty())
        throw std::runtime_error("the date-time '" + text + "' carries a zone");
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Padding before cutting gives the digits their place value: ".5" becomes "500000", then 500
    // ms. Digits after the third are dropped, so ".123456" is held as 123 ms.
    const QString fraction = m.captured(7).leftJustified(6, '0');
    const int msec = m.captured(7).isEmpty() ? 0 : fraction.left(3).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), msec);
    if (!date.isValid() || !time.isValid())
        throw std::runtime_error("invalid ISO date-time: '" + text + "'");
    return QDateTime(date, time, Qt::UTC);
}

std::string format_local_datetime(const QDateTime& naive) {
    QString out = naive.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (naive.time().msec() != 0)
        out += QStringLiteral(".%1").arg(naive.time().msec(), 3, 10, QChar('0')) + "000";
    return out.toStdString();
}

std::int64_t whole_days_between(const QDateTime& from, const QDateTime& to) {
    constexpr std::int64_t kMsPerDay = 24LL * 60 * 60 * 1000;
    const std::int64_t ms = from.msecsTo(to);
    // Division truncates toward zero, so a negative span is rounded up in size first: 25 hours
    // past is 90,000,000 ms, and (90,000,000 + 86,399,999) / 86,400,000 gives 2, returned as -2.
    return ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
}

}  // namespace brenvald

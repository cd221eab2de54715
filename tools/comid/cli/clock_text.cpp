#include "clock_text.h"

#include <cstdio>

namespace comid {

namespace {

struct CivilDate {
    long long year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01 (H. Hinnant's civil_from_days),
// so no platform's gmtime and its thread rules are needed.
CivilDate civilFromDays(long long days) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const long long year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

long long floorDiv(long long value, long long by) {
    return value / by - (value % by < 0 ? 1 : 0);
}

}  // namespace

std::string rfc3339Utc(std::chrono::system_clock::time_point when) {
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const long long days = floorDiv(ms, 86400000);
    const long long inDay = ms - days * 86400000;
    const CivilDate date = civilFromDays(days);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", date.year,
                  date.month, date.day, inDay / 3600000, inDay / 60000 % 60, inDay / 1000 % 60,
                  inDay % 1000);
    return text;
}

std::string rfc3339UtcNow() {
    return rfc3339Utc(std::chrono::system_clock::now());
}

}  // namespace comid

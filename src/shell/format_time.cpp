#include "shell/navigation.h"

namespace {

constexpr int32_t kTimeZoneOffset = 7200;
constexpr int32_t kSecondsPerDay = 86400;
constexpr char kDayNames[] = "SunMinTueWedThuFriSat";
constexpr char kMonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

struct CivilDate {
    int32_t year;
    uint32_t month;  // 1..12
    uint32_t day;    // 1..31
};

// Gregorian date of a day count from 1970-01-01, negative counts included
// (the era arithmetic of the proleptic calendar; 32-bit throughout).
CivilDate DateOfDay(int32_t days) {
    int32_t z = days + 719468;  // days since 0000-03-01
    int32_t era = (z >= 0 ? z : z - 146096) / 146097;
    uint32_t dayOfEra = uint32_t(z - era * 146097);
    uint32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    uint32_t marchMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
    CivilDate date;
    date.day = dayOfYear - (153 * marchMonth + 2) / 5 + 1;
    date.month = marchMonth < 10 ? marchMonth + 3 : marchMonth - 9;
    date.year = int32_t(yearOfEra) + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

void PutTwoDigits(char* at, uint32_t value) {
    at[0] = char('0' + value / 10);
    at[1] = char('0' + value % 10);
}

}  // namespace

char* PutTime(char* at, int32_t t) {
    // Floor division: times before 1970 count days backwards.
    int32_t days = t / kSecondsPerDay;
    int32_t seconds = t % kSecondsPerDay;
    if (seconds < 0) {
        seconds += kSecondsPerDay;
        days--;
    }
    seconds += kTimeZoneOffset;  // added after the split, so INT32_MAX cannot overflow
    if (seconds >= kSecondsPerDay) {
        seconds -= kSecondsPerDay;
        days++;
    }
    uint32_t weekday = uint32_t((days % 7 + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    CivilDate date = DateOfDay(days);

    char* text = at;
    text[3] = text[7] = text[10] = text[19] = ' ';
    text[13] = text[16] = ':';
    for (int i = 0; i < 3; i++) {
        text[i] = kDayNames[weekday * 3 + i];
        text[4 + i] = kMonthNames[(date.month - 1) * 3 + i];
    }
    PutTwoDigits(text + 8, date.day);
    PutTwoDigits(text + 11, uint32_t(seconds / 3600));
    PutTwoDigits(text + 14, uint32_t(seconds / 60 % 60));
    PutTwoDigits(text + 17, uint32_t(seconds % 60));
    // Years here run from 1901 to 2038: always four digits.
    uint32_t year = uint32_t(date.year);
    for (int i = 3; i >= 0; i--) {
        text[20 + i] = char('0' + year % 10);
        year /= 10;
    }
    return at + kTimeTextLength;
}

ShortText FormatTime(int32_t t) {
    ShortText result;
    result.length = uint8_t(PutTime(result.text, t) - result.text);
    return result;
}

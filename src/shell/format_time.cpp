// SPDX-License-Identifier: MIT
#include "base/bytes.h"
#include "ext2/ext2.h"
#include "shell/commands.h"

namespace {

constexpr int32_t kTimeZoneOffset = 7200;
constexpr int32_t kSecondsPerDay = 86400;
constexpr char kDayNames[] = "SunMinTueWedThuFriSat";
constexpr char kMonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

constexpr int32_t kDaysFromMarch0 = 719468;  // 0000-03-01 to 1970-01-01
constexpr uint32_t kWeekdayOfMarch0 = 3;      // a Wednesday

struct CivilDate {
    uint32_t year;
    uint32_t month;  // 1..12
    uint32_t day;    // 1..31
};

// Gregorian date of day `z` counted from 0000-03-01, by the calendar's
// affine functions (Neri and Schneider): centuries of 146097/4 days, years
// of 1461/4 days within one, months of 153/5 days from March. Every 32-bit
// timestamp falls after 1901, so `z` is positive and unsigned arithmetic
// serves; three divisions by constants, as this runs once per listed entry.
// The 64-bit product is a multiplication only: nothing here needs 64-bit
// division.
CivilDate DateOfDay(uint32_t z) {
    uint32_t n1 = 4 * z + 3;
    uint32_t century = n1 / 146097;
    uint32_t n2 = (n1 % 146097) | 3;                  // 4 x (day of the century) + 3
    uint64_t p2 = uint64_t(2939745) * n2;             // 2^32 x 4 / 1461
    uint32_t yearOfCentury = uint32_t(p2 >> 32);
    uint32_t dayOfYear = uint32_t(p2) / (2939745 * 4);  // 0 = 1 March
    uint32_t n3 = 2141 * dayOfYear + 197913;          // 2^16 x 5 / 153
    CivilDate date;
    date.day = (n3 & 0xFFFF) / 2141 + 1;
    bool pastDecember = dayOfYear >= 306;             // January and February
    date.month = pastDecember ? (n3 >> 16) - 12 : n3 >> 16;
    date.year = 100 * century + yearOfCentury + (pastDecember ? 1 : 0);
    return date;
}

// "00" to "99": two digits by one lookup, six times per time text.
struct TwoDigits {
    char text[200];
};
constexpr TwoDigits kTwoDigits = [] {
    TwoDigits table{};
    for (int i = 0; i < 100; i++) {
        table.text[2 * i] = char('0' + i / 10);
        table.text[2 * i + 1] = char('0' + i % 10);
    }
    return table;
}();

void PutTwoDigits(char* at, uint32_t value) {
    at[0] = kTwoDigits.text[2 * value];
    at[1] = kTwoDigits.text[2 * value + 1];
}

// The text of the last day met, hours, minutes and seconds aside: the
// entries of one directory mostly share a few days, so the calendar is
// worked out once per day rather than once per entry.
struct DayText {
    int32_t days = INT32_MIN;  // no time falls that far back: none met yet
    char text[kTimeTextLength];
};
DayText lastDay;

void PutDate(char* text, int32_t days) {
    uint32_t z = uint32_t(days + kDaysFromMarch0);
    uint32_t weekday = (z + kWeekdayOfMarch0) % 7;
    CivilDate date = DateOfDay(z);
    text[3] = text[7] = text[10] = text[19] = ' ';
    text[13] = text[16] = ':';
    CopyBytes(text, kDayNames + weekday * 3, 3);
    CopyBytes(text + 4, kMonthNames + (date.month - 1) * 3, 3);
    PutTwoDigits(text + 8, date.day);
    // Years here run from 1901 to 2038: always four digits.
    PutTwoDigits(text + 20, date.year / 100);
    PutTwoDigits(text + 22, date.year % 100);
}

}  // namespace

ShortText FormatTime(int32_t t) {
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
    if (lastDay.days != days) {
        PutDate(lastDay.text, days);
        lastDay.days = days;
    }
    ShortText result;
    CopyBytes(result.text, lastDay.text, kTimeTextLength);
    PutTwoDigits(result.text + 11, uint32_t(seconds / 3600));
    PutTwoDigits(result.text + 14, uint32_t(seconds / 60 % 60));
    PutTwoDigits(result.text + 17, uint32_t(seconds % 60));
    result.length = kTimeTextLength;
    return result;
}

LocalTime CopyTime(const Inode& inode) {
    LocalTime time{inode.mtime, inode.mtimeNanoseconds, 1969, 12, 31, 0, 0, 0};
    // The calendar only from 1970 on, two hours east, by divisions the DOS
    // build has: a machine that keeps calendar fields holds none earlier
    // than 1980, nor later than 2107, and takes the nearest.
    int64_t east = inode.mtime + kTimeZoneOffset;
    if (east < 0) return time;
    uint64_t days = uint64_t(east);
    uint32_t seconds = DivideSmall(days, kSecondsPerDay / 2);  // DivideSmall's divisors stay below 65536
    seconds += DivideSmall(days, 2) * (kSecondsPerDay / 2);
    if (days > 1000000) days = 1000000;  // past 4700: far enough for any clamp
    CivilDate date = DateOfDay(uint32_t(days) + kDaysFromMarch0);
    time.year = date.year;
    time.month = uint8_t(date.month);
    time.day = uint8_t(date.day);
    time.hour = uint8_t(seconds / 3600);
    time.minute = uint8_t(seconds / 60 % 60);
    time.second = uint8_t(seconds % 60);
    return time;
}

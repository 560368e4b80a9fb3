// SPDX-License-Identifier: MIT
// A copy's time as FAT's directory entry keeps it, which int 21h 5701h
// sets: the calendar fields the system gives, within 1980 to 2107, the
// seconds in 2-second steps.
#pragma once

#include <cstdint>

#include "pc/machine.h"

struct FatStamp {
    uint16_t date;  // year - 1980 in bits 9-15, month in 5-8, day in 0-4
    uint16_t time;  // hour in bits 11-15, minute in 5-10, second / 2 in 0-4
};

inline FatStamp ToFatStamp(const LocalTime& time) {
    uint32_t year = time.year, month = time.month, day = time.day;
    uint32_t hour = time.hour, minute = time.minute, second = time.second;
    if (year < 1980) {
        year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    } else if (year > 2107) {
        year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
    }
    return {uint16_t((year - 1980) << 9 | month << 5 | day), uint16_t(hour << 11 | minute << 5 | second / 2)};
}

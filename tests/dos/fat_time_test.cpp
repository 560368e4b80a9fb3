// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "pc/dos/fat_time.h"

// The fields as the copy gives them, packed as FAT keeps them; outside
// 1980 to 2107 the nearest FAT can hold.
TEST(FatStamp, PacksTheFieldsAndKeepsToFatsYears) {
    struct Case {
        uint32_t year, month, day, hour, minute, second;
        uint16_t date, time;
    };
    const Case cases[] = {
        {2001, 9, 9, 3, 46, 40, (21 << 9) | (9 << 5) | 9, (3 << 11) | (46 << 5) | 20},
        {1980, 1, 1, 0, 0, 0, (0 << 9) | (1 << 5) | 1, 0},
        {1980, 1, 1, 0, 0, 1, (1 << 5) | 1, 0},  // odd seconds: the even one before
        {2107, 12, 31, 23, 59, 59, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {1979, 12, 31, 23, 59, 59, (1 << 5) | 1, 0},
        {1969, 12, 31, 0, 0, 0, (1 << 5) | 1, 0},
        {2108, 1, 1, 1, 59, 59, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {2169, 6, 24, 12, 1, 36, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {2000, 2, 29, 12, 30, 58, (20 << 9) | (2 << 5) | 29, (12 << 11) | (30 << 5) | 29},
    };
    for (const Case& c : cases) {
        LocalTime time{0, 0, c.year, uint8_t(c.month), uint8_t(c.day), uint8_t(c.hour), uint8_t(c.minute),
                       uint8_t(c.second)};
        FatStamp stamp = ToFatStamp(time);
        EXPECT_EQ(stamp.date, c.date) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(stamp.time, c.time) << c.hour << ":" << c.minute << ":" << c.second;
    }
}

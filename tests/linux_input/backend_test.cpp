// The X11 backend's piece that needs no display: the key code table.
#include <gtest/gtest.h>

#include "platform/input.h"
#include "platform/linux/keycodes.h"

namespace {

using platform::x11::macKeyCode;
using platform::x11::xKeycodeFor;

TEST(KeyCodes, KeysMeanWhatTheyMeanOnAMac) {
    struct Case {
        int x;
        uint16_t mac;
    };
    // The right-hand modifiers the listener names, their left twins, and keys around the board.
    const Case cases[] = {{62, 60},   {108, 61},  {105, 62},  {134, 54},  {50, 56},  {64, 58},
                          {37, 59},   {133, 55},  {66, 57},   {38, 0},    {56, 11},  {65, 49},
                          {9, 53},    {36, 36},   {22, 51},   {119, 117}, {96, 111}, {67, 122},
                          {111, 126}, {116, 125}, {113, 123}, {114, 124}, {90, 82},  {104, 76}};
    for (const auto& c : cases) {
        EXPECT_EQ(macKeyCode(c.x), c.mac) << "X keycode " << c.x;
        EXPECT_EQ(xKeycodeFor(c.mac), c.x) << "mac key code " << c.mac;
    }
}

TEST(KeyCodes, EveryKeycodeHasOneCodeThatLeadsBack) {
    for (int x = 8; x < 256; ++x) {
        int back = xKeycodeFor(macKeyCode(x));
        ASSERT_NE(back, 0) << "X keycode " << x;
        // Keys that share a Mac key (Insert and Help, Print Screen and F13) lead to one of them.
        EXPECT_EQ(macKeyCode(back), macKeyCode(x)) << "X keycode " << x;
    }
    // Keys without a Mac twin stay apart from every Mac code.
    EXPECT_EQ(macKeyCode(255), platform::x11::kUnmappedKeyBase + 255);
    for (int64_t code : {int64_t{-1}, int64_t{0x7F}, int64_t{0x100}, int64_t{0x100 + 62},
                         int64_t{0x200}, INT64_MAX}) {
        EXPECT_EQ(xKeycodeFor(code), 0) << code;
    }
}

}  // namespace

#include "KeyCodes.h"

#include <array>
#include <utility>

namespace tovrin {

namespace {

// {evdev, mac}: the pairing of qemu's keycodemapdb, mac values as in HIToolbox's kVK_* constants.
constexpr std::pair<quint16, quint16> pairs[] = {
    // Letters
    {30, 0},
    {48, 11},
    {46, 8},
    {32, 2},
    {18, 14},
    {33, 3},
    {34, 5},
    {35, 4},
    {23, 34},
    {36, 38},
    {37, 40},
    {38, 37},
    {50, 46},
    {49, 45},
    {24, 31},
    {25, 35},
    {16, 12},
    {19, 15},
    {31, 1},
    {20, 17},
    {22, 32},
    {47, 9},
    {17, 13},
    {45, 7},
    {21, 16},
    {44, 6},
    // Digits of the top row
    {2, 18},
    {3, 19},
    {4, 20},
    {5, 21},
    {6, 23},
    {7, 22},
    {8, 26},
    {9, 28},
    {10, 25},
    {11, 29},
    // Punctuation
    {12, 27},
    {13, 24},
    {26, 33},
    {27, 30},
    {43, 42},
    {39, 41},
    {40, 39},
    {41, 50},
    {51, 43},
    {52, 47},
    {53, 44},
    // The ISO key left of Z
    {86, 10},
    // Editing and whitespace: Linux Backspace is mac Delete, Linux Delete is mac Forward Delete
    {28, 36},
    {15, 48},
    {57, 49},
    {14, 51},
    {1, 53},
    {111, 117},
    // Modifiers: Alt is Option, Super (Meta) is Command
    {42, 56},
    {54, 60},
    {29, 59},
    {97, 62},
    {56, 58},
    {100, 61},
    {125, 55},
    {126, 54},
    {58, 57},
    {464, 63},
    // Navigation
    {105, 123},
    {106, 124},
    {108, 125},
    {103, 126},
    {102, 115},
    {107, 119},
    {104, 116},
    {109, 121},
    // Function keys
    {59, 122},
    {60, 120},
    {61, 99},
    {62, 118},
    {63, 96},
    {64, 97},
    {65, 98},
    {66, 100},
    {67, 101},
    {68, 109},
    {87, 103},
    {88, 111},
    // Keypad
    {82, 82},
    {79, 83},
    {80, 84},
    {81, 85},
    {75, 86},
    {76, 87},
    {77, 88},
    {71, 89},
    {72, 91},
    {73, 92},
    {96, 76},
    {83, 65},
    {78, 69},
    {74, 78},
    {55, 67},
    {98, 75},
    {117, 81},
    {69, 71},
    // Extras
    {183, 105},
    {184, 107},
    {185, 113},
    {186, 106},
    {187, 64},
    {188, 79},
    {189, 80},
    {190, 90},
    {138, 114},
    {124, 93},
    {89, 94},
    {122, 104},
    {123, 102},
    {113, 74},
    {114, 73},
    {115, 72},
};

constexpr quint16 none = 0xFFFF;
constexpr std::size_t evdevLimit = 512; // above KEY_FN (464)
constexpr std::size_t macLimit = 128;

// Both directions as flat arrays: a lookup runs for every key event of every application.
struct Tables
{
    std::array<quint16, evdevLimit> toMac {};
    std::array<quint16, macLimit> toEvdev {};
};

constexpr Tables makeTables()
{
    Tables tables;
    tables.toMac.fill(none);
    tables.toEvdev.fill(none);
    for (const auto &[evdev, mac] : pairs) {
        tables.toMac[evdev] = mac;
        tables.toEvdev[mac] = evdev;
    }
    return tables;
}

constexpr Tables tables = makeTables();

} // namespace

std::optional<quint16> macKeyCodeFromEvdev(quint32 evdevCode)
{
    if (evdevCode >= evdevLimit || tables.toMac[evdevCode] == none)
        return std::nullopt;
    return tables.toMac[evdevCode];
}

std::optional<quint32> evdevCodeFromMacKeyCode(quint16 macKeyCode)
{
    if (macKeyCode >= macLimit || tables.toEvdev[macKeyCode] == none)
        return std::nullopt;
    return tables.toEvdev[macKeyCode];
}

} // namespace tovrin

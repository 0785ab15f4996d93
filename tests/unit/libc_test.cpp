// The C library of the Windows builds, against glibc's in the C locale.
#include <gtest/gtest.h>

#include <string>

#include "libc_reference.h"

namespace {

struct LibcCase {
    const char *name;
    std::string a, b;
    std::size_t count;
};

// googletest finds PrintTo by argument-dependent lookup and prints a case by its name, not its
// bytes.
void PrintTo(const LibcCase &c, std::ostream *out)
{
    *out << c.name;
}

// LetterAgainstUnderscore in numbers: '_' is 0x5f, between 'Z' at 0x5a and 'a' at 0x61, so a
// against _ is positive with both folded to lower case and negative with both folded to upper.
const LibcCase kCases[] = {
    {"BothEmpty", "", "", 0},
    {"EmptyHaystack", "", "ON", 4},
    {"EmptyNeedle", " ON /V", "", 3},
    {"NeedleLongerThanHaystack", " ON", " ONWARD", 8},
    {"NeedleAtTheStart", " ON /V", " ON", 3},
    {"NeedleAtTheEnd", "X /V ON", " ON", 7},
    {"NeedleAfterAPartialMatch", " O OON", "OON", 6},
    {"NeedleNowhere", " OFFLINE", " ON", 8},
    {"CountZero", "abc", "xyz", 0},
    {"CountPastTheEndOfBoth", "abc", "abc", 300},
    {"CountPastTheShorterOnly", "abc", "abcd", 10},
    {"EqualUpToTheCountDifferentAfter", "NEC_____CD-ROM_DRIVE:28D-X", "nec_____cd-rom_drive:28dZ", 24},
    {"DifferentAtTheLastCountedByte", "NEC_____CD-ROM_DRIVE:28D", "NEC_____CD-ROM_DRIVE:28E", 24},
    {"LetterAgainstUnderscore", "a", "_", 1},  // folding to upper case would flip the sign
    {"UnderscoreAgainstLetter", "_", "A", 1},
    {"BracketAgainstLetter", "[", "a", 1},
    {"HighBytesAreNotFolded", "\xe4", "\xc4", 1},
    {"HighByteAgainstAscii", "\x80", "\x7f", 1},
    {"HighBytesAlike", "DMACurrentlyUsed\xff", "dmacurrentlyused\xff", 17},
    {"StrncpyPadsWithNuls", "ON", "x", 9},
    {"StrncpyLeavesLongSourceUnterminated", "OFFLINE", "x", 3},
    {"LongStrings", std::string(300, 'a'), std::string(299, 'A') + "b", 300},
};

class Libc : public testing::TestWithParam<LibcCase> {};

TEST_P(Libc, AgreesWithGlibc)
{
    const LibcCase &c = GetParam();
    // Each case runs with a and b both ways round, so every sign is checked in both orders and
    // each string also serves as the other argument.
    for (const std::string &difference : test::LibcDifferences(c.a, c.b, c.count))
        ADD_FAILURE() << difference;
    for (const std::string &difference : test::LibcDifferences(c.b, c.a, c.count))
        ADD_FAILURE() << "(arguments swapped) " << difference;
}

INSTANTIATE_TEST_SUITE_P(Table, Libc, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LibcCase> &info) { return std::string(info.param.name); });

TEST(LibcToupper, AgreesWithGlibcOnEveryByteAndEof)
{
    // -1 is EOF in glibc; with 0 to 255 this is every argument toupper is defined for.
    for (int c = -1; c <= 255; c++)
        EXPECT_EQ(test::ToupperDifference(c), "");
}

}  // namespace

// Registries of far more keys or values than an export holds, in a few MB:
// a run over one stays within 4 times the file's size plus 64 MiB of memory,
// or is refused where it would take more, and the file is kept: while the
// file is read, naming the line; after the program started, not saved. A
// refusal is true: the run had taken most of that memory when it came.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>
#include <iostream>

#include "drive.h"
#include "process.h"
#include "registry_dump.h"

namespace test {
namespace {

struct ManyParts {
    const char *name;
    std::function<std::string()> text;  // without the drive's instance, which follows
    int status;                         // 0: switched and saved; 2: refused as read; 3: refused once started
};

void PrintTo(const ManyParts &c, std::ostream *out)
{
    *out << c.name;
}

// Instances of the drive, each with one value named so.
std::string Instances(int n, const std::string &value)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "[HKEY_LOCAL_MACHINE\\" + kDriveKey + "\\" + std::to_string(i) + "]\r\n\"" + value + "\"=hex:00\r\n";
    return text;
}

// Device keys under Enum\\SCSI before the drive's, each with one value, or
// with one instance of one value.
std::string DeviceKeys(int n, bool withInstances)
{
    std::string text;
    for (int i = 0; i < n; ++i) {
        const std::string device = "[HKEY_LOCAL_MACHINE\\Enum\\SCSI\\DEV_" + std::to_string(1000000 + i);
        text += withInstances ? device + "]\r\n" + device + "\\0000]\r\n\"DMACurrentlyUsed\"=hex:00\r\n"
                              : device + "]\r\n\"V\"=hex:00\r\n";
    }
    return text;
}

// Keys six levels deep, each with a value, in no order: each section's
// parent is found, not made again.
std::string DeepKeysShuffled(int n)
{
    std::vector<std::string> sections;
    for (int i = 0; i < n; ++i) {
        std::string path = "[HKEY_LOCAL_MACHINE\\Software";
        for (int level = 5, rest = i; level >= 0; --level, rest /= 8)
            path += "\\" + std::string(1, static_cast<char>('A' + level)) + std::to_string(rest % 8);
        sections.push_back(path + "]\r\n\"V\"=hex:00\r\n");
    }
    std::shuffle(sections.begin(), sections.end(), std::mt19937(3));
    std::string text;
    for (const std::string &section : sections)
        text += section;
    return text;
}

std::string Keys(int n, bool reversed)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "[HKEY_LOCAL_MACHINE\\Software\\K" + std::to_string(reversed ? 1000000 - i : 1000000 + i) +
                "]\r\n\"V\"=hex:00\r\n";
    return text;
}

const ManyParts kManyParts[] = {
    {"ShortValuesInTheDrivesInstance",
     [] {
         std::string text = kInstanceLine;
         for (int i = 0; i < 800000; ++i)
             text += "\"V" + std::to_string(i) + "\"=hex:00\r\n";
         return text;
     },
     0},
    {"InstancesOfManyValues",
     [] {
         std::string text;
         for (int i = 0; i < 20000; ++i) {
             text += "[HKEY_LOCAL_MACHINE\\" + kDriveKey + "\\" + std::to_string(i) + "]\r\n";
             for (int j = 0; j < 40; ++j)
                 text += "\"" + std::to_string(j) + "\"=hex:00\r\n";
             text += "\"DMACurrentlyUsed\"=hex:00\r\n";
         }
         return text;
     },
     0},
    // Each instance's values are listed, though it has none.
    {"EmptyInstancesOfTheDrive",
     [] {
         std::string text;
         for (int i = 0; i < 300000; ++i)
             text += "[HKEY_LOCAL_MACHINE\\" + kDriveKey + "\\" + std::to_string(i) + "]\r\n";
         return text;
     },
     0},
    {"InstancesAllSwitched", [] { return Instances(400000, "DMACurrentlyUsed"); }, 0},
    {"DeviceKeysWithAnInstanceBeforeTheDrive", [] { return DeviceKeys(200000, true); }, 0},
    {"DeviceKeysOfOneValueBeforeTheDrive", [] { return DeviceKeys(1000000, false); }, 0},
    // The program takes a value whose name only begins so for the drive's,
    // and sets the drive's own beside it.
    {"InstancesEachGainingAValue", [] { return Instances(300000, "DMACurrentlyUsedX"); }, 3},
    {"DeepKeysShuffled", [] { return DeepKeysShuffled(200000); }, 0},
    {"SiblingKeysInOrder", [] { return Keys(200000, false); }, 0},
    {"SiblingKeysInReverse", [] { return Keys(200000, true); }, 0},
    {"KeyOf300000Levels",
     [] {
         std::string text = "[HKEY_LOCAL_MACHINE";
         for (int i = 0; i < 300000; ++i)
             text += "\\k";
         return text + "]\r\n";
     },
     0},
    {"ShortKeysBeyondItsSize",
     [] {
         std::string text;
         for (int i = 0; i < 600000; ++i)
             text += "[HKEY_USERS\\" + std::to_string(i) + "]\r\n";
         return text;
     },
     2},
};

class ManyKeysOrValues : public testing::TestWithParam<ManyParts> {};

TEST_P(ManyKeysOrValues, StayWithinFourTimesTheFileOrAreRefused)
{
    if (Sanitized())
        GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the program's";
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    const std::string before = "REGEDIT4\r\n" + GetParam().text() + kInstanceLine + "\"DMACurrentlyUsed\"=hex:00\r\n";
    WriteFile(registry, before);

    HostOptions options;
    options.measured = true;
    ProcessResult result = RunHost(registry, "Pellikor ON", options);
    const long mostKb = static_cast<long>((4 * before.size() >> 10) + (64 << 10));
    EXPECT_LE(result.peakKb, mostKb) << "the run took more than 4 times the file's size plus 64 MiB";
    std::cout << "peak " << result.peakKb << " KiB of " << mostKb << " allowed\n";
    EXPECT_EQ(result.status, GetParam().status) << result.err;
    if (result.status == 0) {
        EXPECT_EQ(result.err, "");
        // In the drive's instances alone.
        const std::string off = "\"DMACurrentlyUsed\"=hex:00\r", on = "\"DMACurrentlyUsed\"=hex:01\r";
        const std::string drive = "[HKEY_LOCAL_MACHINE\\" + kDriveKey + "\\";
        std::string after;
        bool inTheDrive = false;
        for (std::size_t at = 0, end; at < before.size(); at = end + 1) {
            end = before.find('\n', at);
            std::string line = before.substr(at, end + 1 - at);
            if (line[0] == '[')
                inTheDrive = line.rfind(drive, 0) == 0;
            after += inTheDrive && line.rfind(off, 0) == 0 ? on + "\n" : line;
        }
        EXPECT_TRUE(ReadFile(registry) == after) << "the drive's instances are not all switched";
    } else {
        const char *why = result.status == 2 ? ": too many keys and values for a file of this size"
                                             : ": not saved: the run would take more than 4 times";
        EXPECT_NE(result.err.find(why), std::string::npos) << result.err;
        EXPECT_TRUE(ReadFile(registry) == before) << "the file changed";
        EXPECT_GE(result.peakKb, mostKb / 4 * 3) << "refused well within the memory a run may take";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ManyKeysOrValues, testing::ValuesIn(kManyParts),
                         [](const testing::TestParamInfo<ManyParts> &info) { return info.param.name; });

}  // namespace
}  // namespace test

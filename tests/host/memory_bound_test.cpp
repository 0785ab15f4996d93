// Registries of far more keys or values than an export holds, in a few MB:
// a run over one stays within 4 times the file's size plus 64 MiB of memory,
// or is refused where it would take more, and the file is kept: while the
// file is read, naming the line; after the program started, not saved.
// A refusal is true: the run, allowed half as much again, takes more than
// that. Each row keeps clear of the band just under the bound where either
// outcome is right: a run that fits takes at most 85 % of the bound, one
// refused would take at least 105 %. The same keys in another order take
// the same memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <numeric>
#include <random>
#include <vector>

#include "drive.h"
#include "process.h"
#include "registry_dump.h"

namespace test {
namespace {

enum class Order { kNumbered, kReversed, kShuffled };

struct ManyParts {
    const char *name;
    int count;
    std::function<std::string(int)> part;  // the text's i-th part; the drive's instance follows the last
    Order order;
    int status;  // 0: switched and saved; 2: refused as read; 3: refused once started
};

void PrintTo(const ManyParts &c, std::ostream *out)
{
    *out << c.name;
}

std::string Text(const ManyParts &c)
{
    std::vector<int> numbers(static_cast<std::size_t>(c.count));
    std::iota(numbers.begin(), numbers.end(), 0);
    if (c.order == Order::kReversed)
        std::reverse(numbers.begin(), numbers.end());
    if (c.order == Order::kShuffled)
        std::shuffle(numbers.begin(), numbers.end(), std::mt19937(3));
    std::string text;
    for (int i : numbers)
        text += c.part(i);
    return text;
}

std::string Instance(int i)
{
    return "[HKEY_LOCAL_MACHINE\\" + kDriveKey + "\\" + std::to_string(i) + "]\r\n";
}

std::string DeviceKey(int i)
{
    return "[HKEY_LOCAL_MACHINE\\Enum\\SCSI\\DEV_" + std::to_string(1000000 + i) + "]\r\n";
}

const std::string kValue = "\"V\"=hex:00\r\n", kDmaOff = "\"DMACurrentlyUsed\"=hex:00\r\n";

// Lines of the drive's instance giving its default value, again and again.
std::string DefaultValues(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "@=\"\"\r\n";
    return text;
}

const ManyParts kManyParts[] = {
    {"ShortValuesInTheDrivesInstance", 800000,
     [](int i) { return (i == 0 ? kInstanceLine : "") + "\"V" + std::to_string(i) + "\"=hex:00\r\n"; },
     Order::kNumbered, 0},
    {"InstancesOfManyValues", 20000,
     [](int i) {
         std::string text = Instance(i);
         for (int j = 0; j < 40; ++j)
             text += "\"" + std::to_string(j) + "\"=hex:00\r\n";
         return text + kDmaOff;
     },
     Order::kNumbered, 0},
    // Each instance's values are listed, though it has none.
    {"EmptyInstancesOfTheDrive", 300000, Instance, Order::kNumbered, 0},
    {"InstancesAllSwitched", 300000, [](int i) { return Instance(i) + kDmaOff; }, Order::kNumbered, 0},
    {"DeviceKeysWithAnInstanceBeforeTheDrive", 200000,
     [](int i) {
         const std::string device = DeviceKey(i);
         return device + device.substr(0, device.size() - 3) + "\\0000]\r\n" + kDmaOff;
     },
     Order::kNumbered, 0},
    {"DeviceKeysOfOneValueBeforeTheDrive", 1000000, [](int i) { return DeviceKey(i) + kValue; }, Order::kNumbered, 0},
    // The program takes a value whose name only begins so for the drive's,
    // and sets the drive's own beside it.
    {"InstancesEachGainingAValue", 500000, [](int i) { return Instance(i) + "\"DMACurrentlyUsedX\"=hex:00\r\n"; },
     Order::kNumbered, 3},
    // Keys six levels deep: each section's parent is found, not made again.
    {"DeepKeysShuffled", 200000,
     [](int i) {
         std::string path = "[HKEY_LOCAL_MACHINE\\Software";
         for (int level = 5, rest = i; level >= 0; --level, rest /= 8)
             path += "\\" + std::string(1, static_cast<char>('A' + level)) + std::to_string(rest % 8);
         return path + "]\r\n" + kValue;
     },
     Order::kShuffled, 0},
    {"SiblingKeysInOrder", 200000,
     [](int i) { return "[HKEY_LOCAL_MACHINE\\Software\\K" + std::to_string(1000000 + i) + "]\r\n" + kValue; },
     Order::kNumbered, 0},
    {"SiblingKeysInReverse", 200000,
     [](int i) { return "[HKEY_LOCAL_MACHINE\\Software\\K" + std::to_string(1000000 + i) + "]\r\n" + kValue; },
     Order::kReversed, 0},
    {"SiblingsWithoutValuesInOrder", 280000,
     [](int i) { return "[HKEY_USERS\\a\\" + std::to_string(1000000 + i) + "]\r\n"; }, Order::kNumbered, 0},
    {"SiblingsWithoutValuesReversed", 280000,
     [](int i) { return "[HKEY_USERS\\a\\" + std::to_string(1000000 + i) + "]\r\n"; }, Order::kReversed, 0},
    {"SiblingsWithoutValuesShuffled", 280000,
     [](int i) { return "[HKEY_USERS\\a\\" + std::to_string(1000000 + i) + "]\r\n"; }, Order::kShuffled, 0},
    // Names that share their first 200 bytes: put in order, they take no
    // more room than they do in order already.
    {"SiblingsOfLongNamesShuffled", 100000,
     [](int i) { return "[HKEY_USERS\\a\\" + std::string(200, 'n') + std::to_string(1000000 + i) + "]\r\n"; },
     Order::kShuffled, 0},
    // One key given in 2^23 + 1 sections: its list of them, grown, asks for
    // room it never fills.
    {"OneKeyInEightMillionSections", (1 << 23) + 1, [](int) { return std::string("[HKEY_USERS]\n"); },
     Order::kNumbered, 0},
    // The list of the instance's values is made for a million of them, of
    // which one is left.
    {"OneValueGivenAMillionTimes", 2,
     [](int i) { return i == 0 ? kInstanceLine : DefaultValues(1150000); }, Order::kNumbered, 0},
    // Large blocks freed (the index as it grows, the names put in order)
    // before others grow: their room must not stay taken.
    {"LargeBlocksFreedBeforeOthersGrow", 262147,
     [](int i) {
         if (i < 262145)
             return "[HKEY_USERS\\" + std::to_string(i) + "]\r\n";
         if (i == 262145)
             return kInstanceLine + "\"DMACurrentlyUsed\"=hex:00\r\n" + DefaultValues(1048000);
         std::string comments;
         for (int line = 0; line < 10; ++line)
             comments += "; " + std::string(100000, '-') + "\r\n";
         return comments;
     },
     Order::kNumbered, 0},
    {"KeyOf300000Levels", 300000,
     [](int i) { return (i == 0 ? "[HKEY_LOCAL_MACHINE" : "") + std::string("\\k") + (i == 299999 ? "]\r\n" : ""); },
     Order::kNumbered, 0},
    {"ShortKeysBeyondItsSize", 600000, [](int i) { return "[HKEY_USERS\\" + std::to_string(i) + "]\r\n"; },
     Order::kNumbered, 2},
};

// What a run left and said: switched and saved, the drive's instances alone
// switched; or refused for the memory it would take, the file as it was.
void ExpectOutcomeSaid(const ProcessResult &result, const std::string &registry, const std::string &before)
{
    if (result.status == 0) {
        EXPECT_EQ(result.err, "");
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
    }
}

class ManyKeysOrValues : public testing::TestWithParam<ManyParts> {};

// The registry's text with the drive's last instance after the parts.
std::string Registry(const ManyParts &c)
{
    return "REGEDIT4\r\n" + Text(c) + kInstanceLine + "\"DMACurrentlyUsed\"=hex:00\r\n";
}

// A run of the program on the text, its peak memory measured; allowance
// multiplies what it may take.
ProcessResult Measured(const std::string &registry, const std::string &text, const char *allowance = nullptr)
{
    WriteFile(registry, text);
    HostOptions options;
    options.measured = true;
    if (allowance)
        options.env["PELLIKOR_TEST_MEMORY_ALLOWANCE"] = allowance;
    return RunHost(registry, "Pellikor ON", options);
}

TEST_P(ManyKeysOrValues, StayWithinFourTimesTheFileOrAreRefused)
{
    if (Sanitized())
        GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the program's";
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    const std::string before = Registry(GetParam());
    ProcessResult result = Measured(registry, before);
    const long boundKb = static_cast<long>((4 * before.size() >> 10) + (64 << 10));
    EXPECT_LE(result.peakKb, boundKb) << "the run took more than 4 times the file's size plus 64 MiB";
    std::cout << "peak " << result.peakKb << " KiB of " << boundKb << " allowed\n";
    EXPECT_EQ(result.status, GetParam().status) << result.err;
    ExpectOutcomeSaid(result, registry, before);
    if (result.status == 0) {
        EXPECT_LE(result.peakKb, boundKb / 100 * 85) << "the row lies too near the bound to tell a false refusal";
    } else {
        const ProcessResult allowed = Measured(registry, before, "1.5");
        std::cout << "allowed half as much again: peak " << allowed.peakKb << " KiB\n";
        EXPECT_GE(allowed.peakKb, boundKb / 100 * 105) << "refused, though the run would not have passed the bound";
    }
    if (GetParam().order != Order::kNumbered) {
        ManyParts numbered = GetParam();
        numbered.order = Order::kNumbered;
        const ProcessResult inOrder = Measured(registry, Registry(numbered));
        EXPECT_EQ(inOrder.status, result.status) << "another outcome for the same keys in order";
        EXPECT_LE(std::abs(result.peakKb - inOrder.peakKb), inOrder.peakKb / 20)
            << "peak " << inOrder.peakKb << " KiB for the same keys in order";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ManyKeysOrValues, testing::ValuesIn(kManyParts),
                         [](const testing::TestParamInfo<ManyParts> &info) { return info.param.name; });

// A run whose peak, allowed as much as it needs, lies near the band just
// under the bound where either outcome is right: switched and saved or
// refused as read, it stays within the bound, and a refusal is true, the
// run allowed half as much again taking more than 90 % of the bound.
// Returns the run's status.
int NearTheBand(const std::string &text)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    const ProcessResult result = Measured(registry, text);
    const long boundKb = static_cast<long>((4 * text.size() >> 10) + (64 << 10));
    std::cout << "status " << result.status << ", peak " << result.peakKb << " KiB of " << boundKb << " allowed\n";
    EXPECT_LE(result.peakKb, boundKb) << "the run took more than 4 times the file's size plus 64 MiB";
    EXPECT_TRUE(result.status == 0 || result.status == 2) << result.err;
    ExpectOutcomeSaid(result, registry, text);
    if (result.status != 0) {
        const ProcessResult allowed = Measured(registry, text, "1.5");
        std::cout << "allowed half as much again: peak " << allowed.peakKb << " KiB\n";
        EXPECT_GT(allowed.peakKb, boundKb / 100 * 90) << "refused, though the run takes 90 % of the bound or less";
    }
    return result.status;
}

// Small blocks freed between others stay in the heap, held, though nothing
// uses them: 500,000 keys given again, whose lists of sections grow, then
// keys enough to grow the index of subkeys, in a file whose comments bring
// the run near its bound.
TEST(HeapBlocksFreed, AreHeldWithinTheBound)
{
    if (Sanitized())
        GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the program's";
    std::string text = "REGEDIT4\r\n";
    for (const std::string comment = ";" + std::string(98, 'x') + "\r\n"; text.size() < 32000000;)
        text += comment;
    auto key = [](int i, const char *suffix) {
        return "[HKEY_USERS\\" + std::to_string(i % 1000) + "\\" + std::to_string(i / 1000) + suffix + "]\r\n";
    };
    for (int i = 0; i < 500000; ++i)
        text += key(i, "a") + key(i, "a") + key(i, "b");
    for (int i = 0; i < 500000; ++i)
        text += key(i, "a");
    for (int i = 0; i < 50000; ++i)
        text += key(i, "x");
    text += kInstanceLine + kDmaOff;
    NearTheBand(text);
}

// The text is held only as far as it is read: 550,000 sibling keys, the
// index of subkeys growing at the 524,289th, then 6.4 MB of comments not
// yet read when it grows. Its run takes 89 % of the bound, under the band:
// it is not refused.
TEST(TextNotYetRead, IsNotCountedAsHeld)
{
    if (Sanitized())
        GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the program's";
    std::string text = "REGEDIT4\r\n";
    for (int i = 0; i < 550000; ++i)
        text += "[HKEY_USERS\\a\\" + std::to_string(1000000 + i) + "]\r\n";
    for (const std::string comment = "; " + std::string(99996, '-') + "\r\n"; text.size() < 19500000;)
        text += comment;
    text += kInstanceLine + kDmaOff;
    EXPECT_EQ(NearTheBand(text), 0) << "refused, though the run takes 89 % of the bound";
}

}  // namespace
}  // namespace test

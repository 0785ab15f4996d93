// Key names made to fall together in a hash of the names: the keys of a
// file load in about the time as many names of the same length drawn at
// random take, however the names were chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "drive.h"
#include "process.h"

namespace test {
namespace {

constexpr int kBlocks = 16;  // 2^16 names

// The i-th of 2^16 names of 16 blocks, each "1!" or "0@": under a hash
// that adds each byte to 31 times what came before, the two blocks weigh
// the same (31 * '1' + '!' == 31 * '0' + '@'), so every name hashes alike.
std::string Crafted(int i)
{
    std::string name;
    for (int block = 0; block < kBlocks; ++block)
        name += (i >> block & 1) ? "1!" : "0@";
    return name;
}

// As many names of the same length, of letters and digits drawn at random.
std::string Random(int i)
{
    static const char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::mt19937 draw(static_cast<unsigned>(i));
    std::string name;
    for (int c = 0; c < 2 * kBlocks; ++c)
        name += kLetters[draw() % 36];
    return name;
}

struct NameSet {
    const char *name;
    std::string parent;  // the key the names are subkeys of
};

void PrintTo(const NameSet &c, std::ostream *out)
{
    *out << c.name;
}

const NameSet kNameSets[] = {
    {"SiblingsOfOneKey", "HKEY_USERS\\Crafted"},
    // Where the program walks: each is a device key it enumerates.
    {"DeviceKeysItWalks", "HKEY_LOCAL_MACHINE\\Enum\\SCSI"},
};

std::string Registry(const NameSet &set, const std::function<std::string(int)> &name)
{
    std::string text = "REGEDIT4\r\n";
    for (int i = 0; i < 1 << kBlocks; ++i)
        text += "[" + set.parent + "\\" + name(i) + "]\r\n\"V\"=hex:00\r\n";
    return text + kInstanceLine + "\"DMACurrentlyUsed\"=hex:00\r\n";
}

using Clock = std::chrono::steady_clock;

// One run to the end, or to the time limit, where it is ended.
Clock::duration Timed(const std::string &registry, const std::string &text, Clock::duration limit)
{
    WriteFile(registry, text);
    const Clock::time_point start = Clock::now();
    std::unique_ptr<Process> process = StartHost(registry, "Pellikor OFF");
    while (process->running() && Clock::now() - start < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (process->running()) {
        process->kill();
        return limit;
    }
    EXPECT_EQ(process->wait().status, 0);
    return Clock::now() - start;
}

class CraftedNames : public testing::TestWithParam<NameSet> {};

// The quickest of five runs of each, taking turns, so that a moment of
// load on the machine weighs on neither alone.
TEST_P(CraftedNames, LoadAsFastAsRandomOnes)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    const std::string random = Registry(GetParam(), Random), crafted = Registry(GetParam(), Crafted);
    Clock::duration randomTime = std::chrono::seconds(60), craftedTime = Clock::duration::max();
    for (int run = 0; run < 5; ++run) {
        randomTime = std::min(randomTime, Timed(registry, random, randomTime));
        craftedTime = std::min(craftedTime, Timed(registry, crafted, 10 * randomTime));
        if (craftedTime >= 10 * randomTime)
            break;  // ended at 10 times
    }
    const double ratio = std::chrono::duration<double>(craftedTime) / std::chrono::duration<double>(randomTime);
    std::cout << "crafted names took " << ratio << " times as long as random ones\n";
    EXPECT_LE(ratio, 2.0) << (craftedTime >= 10 * randomTime ? "ended at 10 times" : "");
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedNames, testing::ValuesIn(kNameSets),
                         [](const testing::TestParamInfo<NameSet> &info) { return info.param.name; });

}  // namespace
}  // namespace test

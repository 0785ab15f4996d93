// A run that runs out of memory, wherever it does, says so naming the file
// and leaves the file as it was and nothing beside it: while reading the
// file (status 2), or inside a registry call of the program (status 3),
// when the memory a key's values take is more than is left.
#include <gtest/gtest.h>

#include <set>

#include "drive.h"
#include "process.h"
#include "registry_dump.h"

namespace test {
namespace {

TEST(OutOfMemory, AnyLimitEndsInASaveOrAClearFailure)
{
    if (Sanitized())
        GTEST_SKIP() << "a sanitizer's shadow memory takes far more address space than any limit here allows";
    // The drive's instance holds many values: to enumerate them the program
    // has them all made, which takes several times the file's size.
    std::string before = "REGEDIT4\r\n\r\n" + kInstanceLine;
    for (int i = 0; i < 400000; ++i)
        before += "\"Config" + std::to_string(100000 + i) + "\"=hex:00\r\n";
    const std::string after = before + "\"DMACurrentlyUsed\"=hex:01\r\n";
    before += "\"DMACurrentlyUsed\"=hex:00\r\n";

    std::set<int> statuses;
    for (int megabytes = 8; megabytes <= 240; megabytes += 8) {
        TempDir dir;
        const std::string registry = dir / "registry.reg";
        WriteFile(registry, before);
        const std::string limit = "ulimit -v " + std::to_string(megabytes << 10) + "; exec \"$0\"";
        ProcessResult result = RunHost(registry, "Pellikor ON", {{}, {"/bin/sh", "-c", limit}});
        statuses.insert(result.status);
        const std::string within = "within " + std::to_string(megabytes) + " MB: ";
        if (result.status == 0) {
            EXPECT_EQ(result.err, "") << within;
            EXPECT_TRUE(ReadFile(registry) == after) << within << "the value is not switched";
        } else {
            EXPECT_TRUE(result.status == 2 || result.status == 3) << within << result.status << " " << result.err;
            const std::string named = "pellikor: " + registry + ": ";
            EXPECT_EQ(result.err.rfind(named, 0), 0u) << within << result.err;
            EXPECT_NE(result.err.find("memory"), std::string::npos) << within << result.err;
            EXPECT_TRUE(ReadFile(registry) == before) << within << "the file changed";
        }
        EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"}) << within;
    }
    EXPECT_EQ(statuses, (std::set<int>{0, 2, 3})) << "the limits reach from too little to read the file to enough to save it";
}

}  // namespace
}  // namespace test

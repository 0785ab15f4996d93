// A run that runs out of memory, wherever it does, says so naming the step
// and leaves the file as it was and nothing beside it: before the program
// starts (status 2), or inside a registry call of the program (status 3),
// when the memory a key's values take is more than is left.
#include <gtest/gtest.h>

#include <map>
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

// Memory runs out at each allocation of a run in turn: wherever that is, the
// run ends with a message naming the step that ran out of it and leaves the
// file as it was, or saves it whole. Up to the program's start nothing has
// been changed (status 2); after it the run may be short of a change and is
// not saved (status 3). The test logs are set, so that every step before the
// program takes memory. The first allocation, before the program starts, is
// the C++ runtime's reserve for reporting exactly this; without it nothing
// can be.
TEST(OutOfMemory, AtEveryAllocationEndsInASaveOrAClearFailure)
{
    if (Sanitized())
        GTEST_SKIP() << "a sanitizer's allocator cannot be replaced by a preloaded one";
    // Each message, with REG for the registry's path, and its status.
    const std::map<std::string, int> failures = {
        {"pellikor: not enough memory to build the command line; nothing was changed\n", 2},
        {"pellikor: REG: not enough memory to read the file; nothing was changed\n", 2},
        {"pellikor: not enough memory to open the event log; nothing was changed\n", 2},
        {"pellikor: not enough memory to open the call log; nothing was changed\n", 2},
        {"pellikor: not enough memory to read PELLIKOR_DENY_OPEN; nothing was changed\n", 2},
        {"pellikor: REG: not saved: the run ran out of memory; REG is unchanged\n", 3},
    };
    const std::string before = ReadFile(Fixture("scsi.reg"));
    std::string after;
    std::set<int> statuses;
    std::map<std::string, int> seen;
    TempDir logs;
    std::map<std::string, std::string> env = {{"LD_PRELOAD", PELLIKOR_FAILING_MALLOC},
                                              {"PELLIKOR_EVENTS", logs / "events"},
                                              {"PELLIKOR_CALL_LOG", logs / "calls"},
                                              {"PELLIKOR_DENY_OPEN", "Enum\\SCSI\\Elsewhere"}};
    int saved = 0;  // runs in a row that allocated all they wanted
    for (int allowed = 1; saved < 20; ++allowed) {
        TempDir dir;
        const std::string registry = dir / "registry.reg";
        WriteFile(registry, before);
        env["PELLIKOR_TEST_ALLOCATIONS"] = std::to_string(allowed);
        ProcessResult result = RunHost(registry, "Pellikor ON /V", {env});
        statuses.insert(result.status);
        const std::string at = "memory out after " + std::to_string(allowed) + " allocations: ";
        if (result.status == 0) {
            ++saved;
            EXPECT_EQ(result.err, "") << at;
            if (after.empty())
                after = ReadFile(registry);
            EXPECT_TRUE(ReadFile(registry) == after) << at << "the saved file differs from the others";
        } else {
            saved = 0;
            std::string message = result.err;
            for (std::size_t path; (path = message.find(registry)) != std::string::npos;)
                message.replace(path, registry.size(), "REG");
            ASSERT_EQ(failures.count(message), 1u) << at << result.status << " " << result.err;
            EXPECT_EQ(result.status, failures.at(message)) << at << result.err;
            seen.insert(*failures.find(message));
            EXPECT_TRUE(ReadFile(registry) == before) << at << "the file changed";
        }
        EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"}) << at;
    }
    EXPECT_EQ(statuses, (std::set<int>{0, 2, 3}));
    EXPECT_EQ(seen, failures) << "every step runs out of memory at some allocation";
    EXPECT_NE(after, before) << "a whole run switches the drive";
}

}  // namespace
}  // namespace test

// Many runs against one registry file at once, with another program writing
// elsewhere in it under the same lock: no run loses another's write, and the
// file is never torn.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <thread>

#include "drive.h"
#include "process.h"
#include "registry_dump.h"
#include "registry_file.h"

namespace test {
namespace {

// Another writer of the file, which locks and saves it as the runs do.
void AddMarker(const std::string &registry, int n)
{
    host::RegistryFile file(registry);
    if (const std::optional<host::Failure> failure = file.load()) {
        ADD_FAILURE() << failure->what.c_str() << " " << failure->object << ": " << std::strerror(failure->error);
        return;
    }
    host::Key &key = *file.registry().find("HKEY_LOCAL_MACHINE\\Software\\Markers");
    key.setValue("Marker" + std::to_string(n), 4, host::Bytes{static_cast<char>(n), 0, 0, 0});
    if (const std::optional<host::Failure> failure = file.save())
        ADD_FAILURE() << failure->what.c_str() << " " << failure->object << ": " << std::strerror(failure->error);
}

TEST(RunsAtOnce, KeepEveryWriteAndLeaveAWholeFile)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    WriteFile(registry, ReadFile(Fixture("scsi.reg")) + "\r\n[HKEY_LOCAL_MACHINE\\Software\\Markers]\r\n");

    const int runs = 24, markers = 12;
    std::vector<std::unique_ptr<Process>> started;
    for (int i = 0; i < runs; ++i)
        started.push_back(StartHost(registry, i % 2 ? "Pellikor ON" : "Pellikor OFF"));
    std::vector<std::thread> writers;
    for (int n = 0; n < markers; ++n)
        writers.emplace_back(AddMarker, registry, n);
    for (std::thread &writer : writers)
        writer.join();
    for (auto &run : started) {
        ProcessResult result = run->wait();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }

    test::RegText after = test::ReadRegText(ReadFile(registry));  // throws if torn
    const host::Key *markersKey = after.registry().find("HKEY_LOCAL_MACHINE\\Software\\Markers");
    ASSERT_NE(markersKey, nullptr);
    for (int n = 0; n < markers; ++n)
        EXPECT_TRUE(markersKey->findValue("Marker" + std::to_string(n))) << "marker " << n << " was lost";
    // Every run wrote one byte over both instances of the drive in one save:
    // whichever run saved last, the branch is the whole of its write.
    auto written = [](host::Bytes byte) {
        return ExpectedBranch(Fixture("scsi.reg"),
                              {{kDriveKey + "\\" + kFirstInstance, "DMACurrentlyUsed", 3, byte},
                               {kDriveKey + "\\" + kSecondInstance, "DMACurrentlyUsed", 4, byte}},
                              "Enum");
    };
    const std::string branch = DumpBranch(after.registry(), "Enum");
    EXPECT_TRUE(branch == written({1}) || branch == written({0})) << branch;
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"}) << "no temporary file is left";
}

// Runs ended at random moments, many of them while saving: the file is
// always the old one or the new one, whole. A run ended by SIGINT, SIGTERM
// or SIGHUP removes its temporary file; one killed outright (SIGKILL) leaves
// it, and the next run that saves removes it.
struct Ending {
    const char *name;
    int signal;
    bool leavesItsFile;
};

void PrintTo(const Ending &c, std::ostream *out)
{
    *out << c.name;
}

const Ending kEndings[] = {
    {"Killed", SIGKILL, true},
    {"Interrupted", SIGINT, false},
    {"Terminated", SIGTERM, false},
    {"HungUp", SIGHUP, false},
};

class RunsEnded : public testing::TestWithParam<Ending> {};

TEST_P(RunsEnded, LeaveTheOldOrTheNewFile)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    // Large enough that a save takes a while.
    WriteFile(registry, ReadFile(Fixture("scsi.reg")) + Comments(8 << 20));
    auto run = [&](const char *commandLine) { return StartHost(registry, commandLine); };
    ASSERT_EQ(run("Pellikor ON")->wait().status, 0);
    const std::string on = ReadFile(registry);
    // Spread over the time one whole run takes.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run("Pellikor OFF")->wait().status, 0);
    const auto runTime = std::chrono::steady_clock::now() - start;
    const std::string off = ReadFile(registry);
    ASSERT_NE(on, off);
    std::mt19937 random(20261212);
    int endedBeforeTheEnd = 0, leftovers = 0;
    for (int i = 0; i < 40; ++i) {
        auto ended = run(i % 2 ? "Pellikor OFF" : "Pellikor ON");
        std::uniform_int_distribution<long long> moment(
            0, std::chrono::duration_cast<std::chrono::microseconds>(runTime).count());
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        endedBeforeTheEnd += ended->running();
        ::kill(ended->pid(), GetParam().signal);
        const int status = ended->wait().status;
        ASSERT_TRUE(status == 0 || status == 128 + GetParam().signal) << status;
        const std::string after = ReadFile(registry);
        ASSERT_TRUE(after == on || after == off) << "torn after signal " << i;
        for (const std::string &name : dir.files()) {
            ASSERT_TRUE(name == "registry.reg" || name.rfind(".registry.reg.pellikor-", 0) == 0) << name;
            ASSERT_TRUE(name == "registry.reg" || GetParam().leavesItsFile) << name << " left by signal " << i;
            leftovers += name != "registry.reg";
        }
    }
    EXPECT_GT(endedBeforeTheEnd, 0);

    // Leftovers are removed by a run that saves: whichever way the last
    // ended run left the drive, one of these two switches it.
    for (const char *commandLine : {"Pellikor OFF", "Pellikor ON"}) {
        ProcessResult later = run(commandLine)->wait();
        EXPECT_EQ(later.status, 0);
        EXPECT_EQ(later.err, "");
    }
    EXPECT_TRUE(ReadFile(registry) == on);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"}) << "the run that saved removed what killed runs left";
    if (GetParam().leavesItsFile && leftovers == 0)
        std::cout << "no run was killed while saving: the removal of leftovers went untried\n";
}

INSTANTIATE_TEST_SUITE_P(Table, RunsEnded, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<Ending> &info) { return info.param.name; });

}  // namespace
}  // namespace test

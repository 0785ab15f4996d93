// A save copies what the run did not change from the old file in the
// kernel. Where the kernel cannot copy between the two files it writes the
// text it read instead, to the same bytes; where the copy fails for real,
// nothing is saved.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "process.h"
#include "registry_dump.h"

namespace test {
namespace {

// scsi.reg with a large comment between the drive's first instance and the
// rest, so that the unchanged text stands in stretches before and after the
// changed lines.
std::string Registry()
{
    std::string text = ReadFile(Fixture("scsi.reg"));
    const std::size_t lineEnd = text.find('\n', text.find("\"DeviceDesc\"=\"CD-ROM DRIVE:28D\""));
    return text.insert(lineEnd + 1, "; " + std::string(3 << 20, '-') + "\r\n");
}

ProcessResult RunOn(const std::string &registry, int copyErrno)
{
    return RunProcess({PELLIKOR_HOST_PROGRAM}, {{"PELLIKOR_REGISTRY", registry},
                                                {"PELLIKOR_COMMAND_LINE", "Pellikor ON"},
                                                {"LD_PRELOAD", PELLIKOR_COPY_REFUSED},
                                                {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                                                {"PELLIKOR_TEST_COPY_ERRNO", std::to_string(copyErrno)}});
}

class CopyRefused : public testing::TestWithParam<int> {};

TEST_P(CopyRefused, SavesTheSameBytesByWritingThem)
{
    TempDir dir;
    const std::string copied = dir / "copied.reg", written = dir / "written.reg";
    WriteFile(copied, Registry());
    WriteFile(written, Registry());
    ProcessResult plain = RunHost(copied, "Pellikor ON");
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_NE(ReadFile(copied), Registry());

    ProcessResult result = RunOn(written, GetParam());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(ReadFile(written) == ReadFile(copied));
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"copied.reg", "written.reg"}));
}

INSTANTIATE_TEST_SUITE_P(Table, CopyRefused, testing::Values(EXDEV, ENOSYS, EINVAL, EOPNOTSUPP),
                         [](const testing::TestParamInfo<int> &info) { return std::string(strerrorname_np(info.param)); });

TEST(CopyFailing, SavesNothing)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    WriteFile(registry, Registry());
    ProcessResult result = RunOn(registry, EIO);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err.rfind("pellikor: " + registry + ": not saved: cannot write ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(": Input/output error; " + registry + " is unchanged\n"), std::string::npos)
        << result.err;
    EXPECT_TRUE(ReadFile(registry) == Registry());
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"});
}

}  // namespace
}  // namespace test

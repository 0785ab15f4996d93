// Reading and writing REGEDIT4 text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>

#include "regedit4_text.h"
#include "registry_dump.h"

namespace {

using host::Bytes;
using host::ReadRegFile;
using host::WriteRegFile;

// Every form the reader knows, in LF lines, ending without a line feed.
const char kEveryForm[] =
    "REGEDIT4\n"
    "\n"
    "; a comment\n"
    "[HKEY_LOCAL_MACHINE\\Enum\\SCSI\\Dev]\n"
    "@=\"default\"\n"
    "\"Quoted\"=\"a \\\"b\\\" c:\\\\d\"\n"
    "\"Na\\\"me\"=dword:0000ABcd\n"
    "  \"Spaced\" = hex:01, 02 ,03\n"
    "\"Long\"=hex(7):41,00,42,00,\\\n"
    "  43,00,00,00\n"
    "\"Empty\"=hex:\n"
    "# also a comment\n"
    "[hkey_current_user\\Software\\Pellikor]\n"
    "\"x\"=hex(0):\n"
    "[HKEY_LOCAL_MACHINE\\Enum\\SCSI\\Dev]\n"
    "\"Again\"=\"second section\"\n"
    "; last words";

TEST(RegFile, ReadsEveryForm)
{
    host::Registry registry = ReadRegFile(kEveryForm);
    const host::Key *dev = registry.findRoot("HKEY_LOCAL_MACHINE")->findSubkey("enum")->findSubkey("SCSI")->findSubkey("dev");
    ASSERT_NE(dev, nullptr);
    struct Expected {
        const char *name;
        std::uint32_t type;
        Bytes data;
    } expected[] = {
        {"", 1, {'d', 'e', 'f', 'a', 'u', 'l', 't', 0}},
        {"Quoted", 1, {'a', ' ', '"', 'b', '"', ' ', 'c', ':', '\\', 'd', 0}},
        {"Na\"me", 4, {0xcd, 0xab, 0x00, 0x00}},
        {"Spaced", 3, {1, 2, 3}},
        {"Long", 7, {0x41, 0, 0x42, 0, 0x43, 0, 0, 0}},
        {"Empty", 3, {}},
        {"Again", 1, {'s', 'e', 'c', 'o', 'n', 'd', ' ', 's', 'e', 'c', 't', 'i', 'o', 'n', 0}},
    };
    for (const Expected &e : expected) {
        const host::Value *value = dev->findValue(e.name);
        ASSERT_NE(value, nullptr) << e.name;
        EXPECT_EQ(value->name, e.name);
        EXPECT_EQ(value->type, e.type) << e.name;
        EXPECT_EQ(value->data, e.data) << e.name;
    }
    EXPECT_NE(registry.findRoot("HKEY_CURRENT_USER"), nullptr);
}

TEST(RegFile, WritesBackWhatItReadByteForByte)
{
    EXPECT_EQ(WriteRegFile(ReadRegFile(kEveryForm)), kEveryForm);
    std::vector<std::string> files = {PELLIKOR_SAMPLE};
    for (const auto &entry : std::filesystem::directory_iterator(PELLIKOR_FIXTURES))
        files.push_back(entry.path().string());
    for (const std::string &file : files) {
        std::string text = test::ReadFile(file);
        EXPECT_EQ(WriteRegFile(ReadRegFile(text)), text) << file;
    }
}

TEST(RegFile, WritesAChangedValueAsRegeditWouldInTheFilesLineEnds)
{
    struct Case {
        std::uint32_t type;
        Bytes data;
        const char *line;
    } cases[] = {
        {3, {0x01}, "\"V\"=hex:01"},
        {4, {0x01}, "\"V\"=hex(4):01"},
        {4, {0x01, 0x02, 0x03, 0x04}, "\"V\"=dword:04030201"},
        {1, {'o', 'n', 0}, "\"V\"=\"on\""},
        {1, {0x01}, "\"V\"=hex(1):01"},
        {0, {}, "\"V\"=hex(0):"},
        {0x20000, {0xff}, "\"V\"=hex(20000):ff"},
    };
    for (const char *lineEnd : {"\r\n", "\n"}) {
        for (const Case &c : cases) {
            std::string file = std::string("REGEDIT4") + lineEnd + "[HKEY_LOCAL_MACHINE\\K]" + lineEnd +
                               "\"Other\"=hex:00" + lineEnd + "\"V\"=hex:00,00" + lineEnd;
            host::Registry registry = ReadRegFile(file);
            registry.findRoot("HKEY_LOCAL_MACHINE")->findSubkey("K")->setValue("v", c.type, c.data);
            std::string expected = std::string("REGEDIT4") + lineEnd + "[HKEY_LOCAL_MACHINE\\K]" + lineEnd +
                                   "\"Other\"=hex:00" + lineEnd + c.line + lineEnd;
            EXPECT_EQ(WriteRegFile(registry), expected) << c.line;
        }
    }
}

TEST(RegFile, WrapsLongHexLikeRegeditAndReadsItBack)
{
    host::Registry registry = ReadRegFile("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n");
    Bytes data(100, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    host::Key &key = *registry.findRoot("HKEY_LOCAL_MACHINE")->findSubkey("K");
    key.setValue("Blob", 3, data);
    std::string text = WriteRegFile(registry);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
    EXPECT_EQ(ReadRegFile(text).findRoot("HKEY_LOCAL_MACHINE")->findSubkey("K")->findValue("Blob")->data, data);
}

// Keys the file gives no section of, new ones or those only named in another
// key's path, get one at the end when they gain values: nothing else to call.
TEST(RegFile, KeysThatGainValuesWithoutASectionGetOneAtTheEnd)
{
    const std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A\\B]\r\n\"V\"=hex:00\r\n; end\r\n";
    host::Registry registry = ReadRegFile(text);
    host::Key &local = *registry.findRoot("HKEY_LOCAL_MACHINE");
    local.subkey("Z").subkey("New").setValue("N", 4, {1, 0, 0, 0});
    local.findSubkey("a")->setValue("Named", 1, {'x', 0});
    local.findSubkey("A")->findSubkey("B")->setValue("v", 3, {1});
    local.subkey("Y");  // gains nothing
    EXPECT_EQ(WriteRegFile(registry), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A\\B]\r\n\"V\"=hex:01\r\n"
                                      "\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"Named\"=\"x\"\r\n"
                                      "\r\n[HKEY_LOCAL_MACHINE\\Z\\New]\r\n\"N\"=dword:00000001\r\n; end\r\n");
}

// A file may end inside its last line: a value or a key added behind that
// line starts a line of its own.
TEST(RegFile, WhatIsAddedBehindAnUnendedLastLineStartsALineOfItsOwn)
{
    struct Case {
        const char *text, *key, *written;
    } cases[] = {
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=hex:00", "K",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=hex:00\n\"B\"=hex:01\n"},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]", "K", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"B\"=hex:01\r\n"},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r", "K", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"B\"=hex:01\r\n"},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r", "New",
         "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\r\n[HKEY_LOCAL_MACHINE\\New]\r\n\"B\"=hex:01\r\n"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=hex:00", "New",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=hex:00\n\n[HKEY_LOCAL_MACHINE\\New]\n\"B\"=hex:01\n"},
    };
    for (const Case &c : cases) {
        host::Registry registry = ReadRegFile(c.text);
        registry.findRoot("HKEY_LOCAL_MACHINE")->subkey(c.key).setValue("B", 3, {1});
        EXPECT_EQ(WriteRegFile(registry), c.written) << c.text;
    }
}

// The names of a key's subkeys as they enumerate.
std::vector<std::string> SubkeyNames(const host::Key &key)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; const auto name = key.subkeyName(i); ++i)
        names.emplace_back(*name);
    return names;
}

// Files need not list keys in order, nor spell a key the same way each time:
// keys enumerate by name, spelled as the first line that names them.
TEST(RegFile, KeysEnumerateInOrderSpelledAsFirstNamed)
{
    const std::string text = "REGEDIT4\n"
                             "[HKEY_LOCAL_MACHINE\\a b]\n\"V\"=\"a b\"\n"
                             "[HKEY_LOCAL_MACHINE\\A\\z]\n\"V\"=\"A\\\\z\"\n"
                             "[HKEY_LOCAL_MACHINE\\A1]\n"
                             "[HKEY_LOCAL_MACHINE\\A1\\Below]\n"
                             "[HKEY_LOCAL_MACHINE\\a]\n\"V\"=\"a\"\n"
                             "[HKEY_LOCAL_MACHINE\\A\\Y\\deep]\n"
                             "[HKEY_LOCAL_MACHINE\\A\\Z]\n\"W\"=\"A\\\\Z\"\n"
                             "[hkey_local_machine\\A_]\n";
    host::Registry registry = ReadRegFile(text);
    const host::Key &local = *registry.findRoot("HKEY_LOCAL_MACHINE");
    EXPECT_EQ(local.name(), "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(SubkeyNames(local), (std::vector<std::string>{"A", "a b", "A1", "A_"}));
    const host::Key &a = *local.findSubkey("a");
    EXPECT_EQ(SubkeyNames(a), (std::vector<std::string>{"Y", "z"}));
    EXPECT_EQ(a.findValue("V")->data, (Bytes{'a', 0}));
    const host::Key &z = *a.findSubkey("Z");
    EXPECT_EQ(z.name(), "z");
    EXPECT_EQ(z.valueCount(), 2u);
    EXPECT_EQ(SubkeyNames(*a.findSubkey("y")), std::vector<std::string>{"deep"});
    EXPECT_EQ(SubkeyNames(*local.findSubkey("a1")), std::vector<std::string>{"Below"});
    EXPECT_EQ(local.findSubkey("A B")->findValue("v")->data, (Bytes{'a', ' ', 'b', 0}));
    EXPECT_EQ(WriteRegFile(registry), text);
}

// A large file is read a piece at a time: lines that straddle two pieces, or
// outgrow one, read as any other, and a fault far in names its own line.
TEST(RegFile, ReadsTextLargerThanAPieceLineByLine)
{
    std::string text = "REGEDIT4\r\n";
    for (int i = 0; i < 30000; ++i)
        text += "[HKEY_LOCAL_MACHINE\\K" + std::to_string(i) + "]\r\n\"V\"=hex:" + (i % 2 ? "01" : "00") + "\r\n";
    const std::string longValue(3 << 20, 'x');
    text += "[HKEY_LOCAL_MACHINE\\Long]\r\n\"V\"=\"" + longValue + "\"\r\n";
    host::Registry registry = ReadRegFile(text);
    const host::Key &local = *registry.findRoot("HKEY_LOCAL_MACHINE");
    EXPECT_EQ(local.subkeyCount(), 30001u);
    for (int i : {0, 4321, 29999})
        EXPECT_EQ(local.findSubkey("K" + std::to_string(i))->findValue("V")->data, Bytes(1, static_cast<unsigned char>(i % 2))) << i;
    EXPECT_EQ(local.findSubkey("Long")->findValue("V")->data.size(), longValue.size() + 1);
    EXPECT_EQ(WriteRegFile(registry), text);

    const int lines = 1 + 2 * 30000 + 2;
    try {
        ReadRegFile(text + "\"W\"=hex:0" + std::string(1, '\0') + "\r\n");
        FAIL() << "read without an error";
    } catch (const host::RegFileError &e) {
        EXPECT_EQ(e.line(), lines + 1);
        EXPECT_STREQ(e.what(), "NUL byte in the line");
    }
}

// Text of about the given size that gives nothing: comment lines.
std::string Comments(std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text += "; " + std::string(76, '-') + "\n";
    return text;
}

// Where a large text splits for two readers: the first [key] line after its
// middle, looked for within 64 KB.
std::size_t SplitOf(const std::string &text)
{
    const std::size_t line = text.find("\n[", text.size() / 2);
    return line != std::string::npos && line - text.size() / 2 < (1 << 16) ? line + 1 : std::string::npos;
}

// A large text is read in two halves at once: a key given in both halves,
// halves out of order with each other, and the comments that end the first
// half read and write as they would in one.
TEST(RegFile, ReadsALargeTextInHalvesAsInOne)
{
    const std::string second = "[HKEY_LOCAL_MACHINE\\A]\n\"V\"=\"first\"\n" + Comments(20 << 10) +
                               "\n[HKEY_LOCAL_MACHINE\\B]\n\"W\"=dword:00000003\n";
    const std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\B]\n\"V\"=hex:01,\\\n  02\n" + Comments(1 << 20) +
                             second + Comments((1 << 20) - (40 << 10));
    ASSERT_EQ(SplitOf(text), text.find(second));

    host::Registry registry = ReadRegFile(text);
    host::Key &local = *registry.findRoot("HKEY_LOCAL_MACHINE");
    EXPECT_EQ(SubkeyNames(local), (std::vector<std::string>{"A", "B"}));
    host::Key &b = *local.findSubkey("B");
    EXPECT_EQ(b.valueCount(), 2u);
    EXPECT_EQ(b.findValue("V")->data, (Bytes{1, 2}));
    EXPECT_EQ(WriteRegFile(registry), text);

    b.setValue("V", 3, {9});
    local.findSubkey("A")->setValue("V", 1, {'x', 0});
    std::string changed = text;
    changed.replace(changed.find("hex:01,\\\n  02"), 13, "hex:09");
    changed.replace(changed.find("\"first\""), 7, "\"x\"");
    EXPECT_EQ(WriteRegFile(registry), changed);
}

// Where a value continued with \ runs into the [key] line the text splits
// at, the fault is found where one reader would find it.
TEST(RegFile, NamesAFaultWhereALargeTextSplitsAsInOne)
{
    const std::string comments = Comments(1 << 20);
    const std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n" + comments + "\"V\"=hex:01,\\\n" +
                             "[HKEY_LOCAL_MACHINE\\B]\n" + Comments((1 << 20) - (40 << 10));
    ASSERT_EQ(SplitOf(text), text.find("[HKEY_LOCAL_MACHINE\\B]"));
    try {
        ReadRegFile(text);
        FAIL() << "read without an error";
    } catch (const host::RegFileError &e) {
        EXPECT_EQ(e.line(), 2 + static_cast<int>(std::count(comments.begin(), comments.end(), '\n')) + 2);
        EXPECT_STREQ(e.what(), "bad hex byte \"[HKEY_LOCAL_MACHINE\\B]\"; each byte is two hex digits");
    }
}

// Where the system gives no second thread, a large text is read by one
// reader, as a small one is.
TEST(RegFile, ReadsALargeTextInOneWhereNoSecondThreadStarts)
{
    const std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n" + Comments(1 << 20) +
                             "[HKEY_LOCAL_MACHINE\\B]\n\"V\"=\"b\"\n" + Comments(1 << 20);
    ASSERT_EQ(SplitOf(text), text.find("[HKEY_LOCAL_MACHINE\\B]"));

    pthread_attr_t usual, noRoom;
    ASSERT_EQ(pthread_getattr_default_np(&usual), 0);
    ASSERT_EQ(pthread_attr_init(&noRoom), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&noRoom, std::size_t(1) << 47), 0);  // all the address space
    ASSERT_EQ(pthread_setattr_default_np(&noRoom), 0);
    bool threadStarts = true;
    try {
        std::thread([] {}).join();
    } catch (const std::system_error &) {
        threadStarts = false;
    }
    std::optional<host::Registry> registry;
    std::string error;
    try {
        registry = ReadRegFile(text);
    } catch (const std::exception &e) {
        error = e.what();
    }
    ASSERT_EQ(pthread_setattr_default_np(&usual), 0);
    pthread_attr_destroy(&noRoom);
    pthread_attr_destroy(&usual);

    ASSERT_FALSE(threadStarts) << "the test needs a thread that cannot start";
    ASSERT_EQ(error, "");
    EXPECT_EQ(registry->findRoot("HKEY_LOCAL_MACHINE")->findSubkey("B")->findValue("V")->data, (Bytes{'b', 0}));
    EXPECT_EQ(WriteRegFile(*registry), text);
}

struct BadCase {
    const char *name;
    const char *text;
    int line;
    const char *message;  // a part of the message
};

void PrintTo(const BadCase &c, std::ostream *out)
{
    *out << c.name;
}

const BadCase kBadCases[] = {
    {"Empty", "", 1, "empty file"},
    {"NoHeader", "[HKEY_LOCAL_MACHINE\\K]\n", 1, "expected the header line REGEDIT4"},
    {"OtherHeader", "Windows Registry Editor Version 5.00\r\n", 1, "export the registry as REGEDIT4"},
    {"ValueBeforeSection", "REGEDIT4\n\n\"V\"=hex:00\n", 3, "value before any [key] line"},
    {"UnterminatedSection", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\n", 2, "no closing ]"},
    {"UnknownRoot", "REGEDIT4\n[HKEY_NOWHERE\\K]\n", 2, "unknown root key"},
    {"EmptyKeyName", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 2, "empty key name"},
    {"KeyDeletion", "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\K]\n", 2, "not supported"},
    {"ValueDeletion", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=-\n", 3, "not supported"},
    {"UnterminatedName", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V=hex:00\n", 3, "unterminated value name"},
    {"UnterminatedString", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"abc\n", 3, "unterminated string"},
    {"UnknownEscape", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"a\\nb\"\n", 3, "unknown escape \\n"},
    {"NoEquals", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\" hex:00\n", 3, "expected = after"},
    {"UnknownType", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=qword:00\n", 3, "unknown data"},
    {"ShortDword", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=dword:123\n", 3, "exactly 8 hex digits"},
    {"BadDwordDigit", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=dword:0000000g\n", 3, "bad hex digit"},
    {"BadHexByte", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:01,zz\n", 3, "bad hex byte \"zz\""},
    {"OddDigits", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:01,2\n", 3, "two hex digits"},
    {"ThreeDigits", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:012\n", 3, "two hex digits"},
    {"BadTypeNumber", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex(x):00\n", 3, "bad hex digit in the type"},
    {"TrailingComma", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:01,\n", 3, "ends in a comma"},
    {"BadContinuation", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:01,\\\n  02,x\n", 4, "bad hex byte \"x\""},
    {"TruncatedInValue", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:01,\\\n", 3, "file ends inside hex data"},
    {"TextAfterString", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"a\" b\n", 3, "unexpected text"},
    {"TextAfterEscapedBackslash", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"a\\\\\"b\"\n", 3, "unexpected text"},
    {"EscapedClosingQuote", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"a\\\"\n", 3, "unterminated string"},
    {"EscapedQuoteEndsName", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\\\"=hex:00\n", 3, "unterminated value name"},
    {"UnknownEscapeInName", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\\q\"=hex:00\n", 3, "unknown escape \\q"},
    {"LongDword", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=dword:000000001\n", 3, "exactly 8 hex digits"},
    {"OneDigitFirst", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:0,01\n", 3, "two hex digits"},
    {"StrayLine", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\nhello\n", 3, "expected a [key] line"},
};

class BadRegFile : public testing::TestWithParam<BadCase> {};

TEST_P(BadRegFile, NamesTheLineAndWhatIsWrong)
{
    try {
        ReadRegFile(GetParam().text);
        FAIL() << "read without an error";
    } catch (const host::RegFileError &e) {
        EXPECT_EQ(e.line(), GetParam().line);
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

TEST(BadRegFileNul, NamesTheLineOfANulByte)
{
    std::string text("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:0\0\n", 43);
    try {
        ReadRegFile(text);
        FAIL() << "read without an error";
    } catch (const host::RegFileError &e) {
        EXPECT_EQ(e.line(), 3);
        EXPECT_STREQ(e.what(), "NUL byte in the line");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadRegFile, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase> &info) { return info.param.name; });

}  // namespace

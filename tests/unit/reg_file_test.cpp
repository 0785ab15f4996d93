// Reading and writing REGEDIT4 text: every form a value takes, the text
// given back byte for byte, changed values written in the file's own
// layout, and one catalogue of what each fault is called and where.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "reg_text.h"
#include "registry_dump.h"

namespace {

using host::Bytes;
using test::ReadRegText;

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
    "\"Wrapped\"=hex:\\\n"
    "  01\n"
    "# also a comment\n"
    "[hkey_current_user\\Software\\Pellikor]\n"
    "\"x\"=hex(0):\n"
    "[HKEY_LOCAL_MACHINE\\Enum\\SCSI\\Dev]\n"
    "\"Again\"=\"second section\"\n"
    "; last words";

// Throws with the path instead of returning null, so a missing key fails the test with a message
// rather than a crash.
host::Key &KeyAt(test::RegText &text, const std::string &path)
{
    host::Key *key = text.registry().find(path);
    if (!key)
        throw std::runtime_error("no key " + path);
    return *key;
}

TEST(RegFile, ReadsEveryForm)
{
    test::RegText text = ReadRegText(kEveryForm);
    // The path is spelled enum and dev while the file has Enum and Dev: the lookup ignores case.
    const host::Key &dev = KeyAt(text, "HKEY_LOCAL_MACHINE\\enum\\SCSI\\dev");
    // Strings (type 1) hold their text and a closing NUL; dword:0000ABcd gives the four bytes cd
    // ab 00 00, lowest first, from hex digits of either case; @ is the value with the empty name.
    struct Expected {
        const char *name;
        std::uint32_t type;
        Bytes data;
    } expected[] = {
        {"", 1, {'d', 'e', 'f', 'a', 'u', 'l', 't', 0}},
        {"Quoted", 1, {'a', ' ', '"', 'b', '"', ' ', 'c', ':', '\\', 'd', 0}},
        {"Na\"me", 4, Bytes("\xcd\xab\0\0", 4)},
        {"Spaced", 3, {1, 2, 3}},
        {"Long", 7, {0x41, 0, 0x42, 0, 0x43, 0, 0, 0}},
        {"Empty", 3, {}},
        {"Wrapped", 3, {1}},
        {"Again", 1, {'s', 'e', 'c', 'o', 'n', 'd', ' ', 's', 'e', 'c', 't', 'i', 'o', 'n', 0}},
    };
    // Eight values: x lands under HKEY_CURRENT_USER, and the second section for Dev adds Again to
    // the same key instead of making a new one.
    EXPECT_EQ(dev.valueCount(), std::size(expected));
    for (const Expected &e : expected) {
        const std::optional<host::Value> value = dev.findValue(e.name);
        ASSERT_TRUE(value) << e.name;
        // The name's escapes are undone: the file's Na\"me reads as Na"me.
        EXPECT_EQ(value->name, e.name);
        EXPECT_EQ(value->type, e.type) << e.name;
        EXPECT_EQ(value->data, e.data) << e.name;
    }
    // The section spelled hkey_current_user still makes this root exist.
    EXPECT_NE(text.registry().findRoot("HKEY_CURRENT_USER"), nullptr);
}

// Read whole or a few bytes at a time, so that lines fall across pieces.
TEST(RegFile, WritesBackWhatItReadByteForByte)
{
    std::vector<std::string> texts = {kEveryForm, test::ReadFile(PELLIKOR_SAMPLE)};
    for (const auto &entry : std::filesystem::directory_iterator(PELLIKOR_FIXTURES))
        texts.push_back(test::ReadFile(entry.path().string()));
    for (const std::string &text : texts)
        for (std::size_t piece : {std::size_t(1) << 20, std::size_t(1), std::size_t(7)})
            EXPECT_EQ(ReadRegText(text, piece).written(), text) << "in pieces of " << piece << ":\n" << text;
}

TEST(RegFile, WritesAChangedValueAsRegeditWouldInTheFilesLineEnds)
{
    // What setValue writes: type 3 is hex:; type 4 with four bytes is dword: with the highest byte
    // first, so 01 02 03 04 gives 04030201, and with one byte hex(4):; type 1 holding on and a NUL
    // is a quoted string without the NUL, while 01 alone is hex(1):; type 0x20000 gives
    // hex(20000), its number in hex digits.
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
        {0x20000, "\xff", "\"V\"=hex(20000):ff"},
    };
    // Each case in an LF file and in a CR LF file: the new line ends as the file's lines do.
    for (const std::string lineEnd : {"\r\n", "\n"}) {
        for (const Case &c : cases) {
            // Other stays before V, so the expected text shows V's line rewritten in its place and
            // not moved.
            const std::string head = "REGEDIT4" + lineEnd + "[HKEY_LOCAL_MACHINE\\K]" + lineEnd + "\"Other\"=hex:00" + lineEnd;
            test::RegText text = ReadRegText(head + "\"V\"=hex:00,00" + lineEnd);
            // Setting v replaces V, as names match ignoring case, and the line written keeps the
            // file's spelling V.
            KeyAt(text, "HKEY_LOCAL_MACHINE\\K").setValue("v", c.type, c.data);
            EXPECT_EQ(text.written(), head + c.line + lineEnd) << c.line;
        }
    }
}

// A rewritten value's lines end as the lines they replace did, whatever the
// rest of the file does.
TEST(RegFile, ARewrittenValueKeepsItsLineEnds)
{
    struct Case {
        const char *name;
        std::string value;      // the value's lines in the file
        std::string rewritten;  // once it holds 100 bytes
    } cases[] = {
        {"LfInACrLfFile", "\"V\"=hex:00\n", "\"V\"=hex:@\n"},
        {"CrLfInAnLfFile", "\"V\"=hex:00\r\n", "\"V\"=hex:@\r\n"},
        {"UnendedLastLine", "\"V\"=hex:00", "\"V\"=hex:@"},
        // A CR alone is no line end: the lines between break as the file's do.
        {"UnendedLastLineEndingInCr", "\"V\"=hex:00\r", "\"V\"=hex:@\r"},
        {"ContinuedInLf", "\"V\"=hex:00,\\\n  01\n", "\"V\"=hex:@\n"},
        {"FirstCrLfLastUnended", "\"V\"=hex:00,\\\r\n  01", "\"V\"=hex:@"},
    };
    // 100 bytes are more than fit on one line, so the value wraps.
    Bytes data(100, 0xab);
    // substr(8) drops "V"=hex:, which is 8 characters: two quotes, V, =, hex and the colon.
    const std::string hex = host::FormatValue("V", 3, data, "|", "").substr(8);  // the bytes, | where a line breaks
    for (const Case &c : cases) {
        for (const std::string fileEnd : {"\r\n", "\n"}) {
            const std::string head = "REGEDIT4" + fileEnd + "[HKEY_LOCAL_MACHINE\\K]" + fileEnd;
            test::RegText text = ReadRegText(head + c.value);
            KeyAt(text, "HKEY_LOCAL_MACHINE\\K").setValue("V", 3, data);
            // Where the value's first line has an end, its lines break with it.
            std::string breaks = c.value.find('\n') == std::string::npos ? fileEnd
                                 : c.value[c.value.find('\n') - 1] == '\r' ? "\r\n" : "\n";
            std::string expected = c.rewritten;
            std::string bytes = hex;
            for (std::size_t at; (at = bytes.find('|')) != std::string::npos;)
                bytes.replace(at, 1, breaks);
            expected.replace(expected.find('@'), 1, bytes);
            EXPECT_EQ(text.written(), head + expected) << c.name << " in a file of " << (fileEnd == "\n" ? "LF" : "CR LF");
        }
    }
}

TEST(RegFile, WrapsLongHexLikeRegeditAndReadsItBack)
{
    test::RegText text = ReadRegText("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n");
    Bytes data(100, 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    KeyAt(text, "HKEY_LOCAL_MACHINE\\K").setValue("Blob", 3, data);
    const std::string written = text.written();
    std::size_t start = 0;
    // Each line ended by CR LF is at most 80 characters; a last line without CR LF is not
    // measured.
    for (std::size_t end; (end = written.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 80u) << written.substr(start, end - start);
    // Reading the written text gives back the same bytes, so every wrap is a continuation the
    // reader accepts.
    test::RegText again = ReadRegText(written);
    EXPECT_EQ(KeyAt(again, "HKEY_LOCAL_MACHINE\\K").findValue("Blob")->data, data);
}

// A file may end inside its last line: a value added behind that line
// starts a line of its own.
TEST(RegFile, WhatIsAddedBehindAnUnendedLastLineStartsALineOfItsOwn)
{
    // The first LF file ends inside A's line, which gets an LF before B's; the second file ends
    // after the key line; in the third the key line ends in a lone CR, and only an LF is put after
    // it, so the bytes before stay as they were.
    struct Case {
        const char *text, *written;
    } cases[] = {
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=hex:00", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=hex:00\n\"B\"=hex:01\n"},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"B\"=hex:01\r\n"},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"B\"=hex:01\r\n"},
    };
    for (const Case &c : cases) {
        test::RegText text = ReadRegText(c.text);
        KeyAt(text, "HKEY_LOCAL_MACHINE\\K").setValue("B", 3, "\x01");
        EXPECT_EQ(text.written(), c.written) << c.text;
        // The written text must read again without a Failure, so no line was left joined to B's.
        EXPECT_NO_THROW(ReadRegText(text.written())) << c.text;
    }
}

// The names of a key's subkeys as they enumerate.
std::vector<std::string> SubkeyNames(const host::Key &key)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; const host::Key *subkey = key.subkeyAt(i); ++i)
        names.emplace_back(subkey->name());
    return names;
}

// Files need not list keys in order, nor spell a key the same way each time:
// keys enumerate by name, spelled as the first line that names them.
TEST(RegFile, KeysEnumerateInOrderSpelledAsFirstNamed)
{
    // A\z comes before a, so that key is spelled A; the later A\Z section adds W to the key first
    // named z; A1 and A_ are keys apart from A.
    const std::string file = "REGEDIT4\n"
                             "[HKEY_LOCAL_MACHINE\\a b]\n\"V\"=\"a b\"\n"
                             "[HKEY_LOCAL_MACHINE\\A\\z]\n\"V\"=\"A\\\\z\"\n"
                             "[HKEY_LOCAL_MACHINE\\A1]\n"
                             "[HKEY_LOCAL_MACHINE\\A1\\Below]\n"
                             "[HKEY_LOCAL_MACHINE\\a]\n\"V\"=\"a\"\n"
                             "[HKEY_LOCAL_MACHINE\\A\\Y\\deep]\n"
                             "[HKEY_LOCAL_MACHINE\\A\\Z]\n\"W\"=\"A\\\\Z\"\n"
                             "[hkey_local_machine\\A_]\n";
    test::RegText text = ReadRegText(file);
    const host::Key &local = *text.registry().findRoot("HKEY_LOCAL_MACHINE");
    EXPECT_EQ(local.name(), "HKEY_LOCAL_MACHINE");
    // Compared ignoring case: a comes before a b as its prefix, a b before a1 since a blank is
    // 0x20 and 1 is 0x31, and a1 before a_ since _ is 0x5f.
    EXPECT_EQ(SubkeyNames(local), (std::vector<std::string>{"A", "a b", "A1", "A_"}));
    const host::Key &a = *local.findSubkey("a");
    EXPECT_EQ(SubkeyNames(a), (std::vector<std::string>{"Y", "z"}));
    // The value of the [...\a] section belongs to the key the A\z line made.
    EXPECT_EQ(a.findValue("V")->data, (Bytes{'a', 0}));
    const host::Key &z = *a.findSubkey("Z");
    EXPECT_EQ(z.name(), "z");
    // V from the A\z section and W from the A\Z one.
    EXPECT_EQ(z.valueCount(), 2u);
    EXPECT_EQ(SubkeyNames(*a.findSubkey("y")), std::vector<std::string>{"deep"});
    EXPECT_EQ(SubkeyNames(*local.findSubkey("a1")), std::vector<std::string>{"Below"});
    EXPECT_EQ(local.findSubkey("A B")->findValue("v")->data, (Bytes{'a', ' ', 'b', 0}));
    // Written back unchanged: each line keeps its own spelling, whatever name the key enumerates
    // by.
    EXPECT_EQ(text.written(), file);
}

// However a text orders its keys, they enumerate by name, and the text is
// given back as it was; a value set in one of them is written in its section.
TEST(RegFile, KeysInAnyOrderEnumerateByName)
{
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i)
        names.push_back("K" + std::to_string(100000 + i * 7 % 3000));
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
    for (const std::vector<std::string> *order : {&sorted, &reversed, &names}) {
        std::string file = "REGEDIT4\r\n";
        for (const std::string &name : *order)
            file += "[HKEY_LOCAL_MACHINE\\Software\\" + name + "]\r\n\"V\"=\"" + name + "\"\r\n";
        test::RegText text = ReadRegText(file);
        const host::Key &software = KeyAt(text, "HKEY_LOCAL_MACHINE\\Software");
        EXPECT_EQ(SubkeyNames(software), sorted);
        // Eight bytes: the seven of K101234 and the string's closing NUL.
        EXPECT_EQ(software.findSubkey("K101234")->findValue("V")->data, Bytes("K101234", 8));
        // Each text is 54 bytes a key, 162010 in all; EXPECT_TRUE prints only the expression on
        // failure, where EXPECT_EQ would print both texts.
        EXPECT_TRUE(text.written() == file);
        KeyAt(text, "HKEY_LOCAL_MACHINE\\Software\\K100005").setValue("V", 3, "\x01");
        const std::string line = "\"V\"=\"K100005\"\r\n";
        std::string expected = file;
        // Each name has one section, so find meets exactly K100005's line, and only that line
        // changes, in its place.
        expected.replace(expected.find(line), line.size(), "\"V\"=hex:01\r\n");
        EXPECT_TRUE(text.written() == expected);
    }
}

// A key as deep as a line allows is read, found, changed and written back,
// and its chain of keys freed, without a call for each level.
TEST(RegFile, KeysAHundredThousandLevelsDeep)
{
    std::string path = "HKEY_LOCAL_MACHINE";
    // 100000 levels of \k make a key line of 200020 characters with its brackets, well under 1
    // MiB.
    for (int i = 0; i < 100000; ++i)
        path += "\\k";
    const std::string file = "REGEDIT4\r\n[" + path + "]\r\n\"V\"=hex:00\r\n";
    test::RegText text = ReadRegText(file);
    host::Key &deepest = KeyAt(text, path);
    EXPECT_EQ(deepest.subkeyCount(), 0u);
    // path() gives the full name back, root included.
    EXPECT_EQ(deepest.path(), path);
    deepest.setValue("V", 3, "\x01");
    deepest.setValue("W", 3, "\x02");
    const std::string written = text.written();
    // V is rewritten in place and W, new, follows it in the same section.
    EXPECT_TRUE(written == "REGEDIT4\r\n[" + path + "]\r\n\"V\"=hex:01\r\n\"W\"=hex:02\r\n");
    EXPECT_EQ(KeyAt(text, path).findValue("W")->data, "\x02");
    EXPECT_EQ(ReadRegText(written).registry().find(path)->valueCount(), 2u);
}

// A line of up to 1 MiB reads, whichever pieces it is read in; a longer one
// is refused with its line.
TEST(RegFile, ReadsLinesUpTo1MiB)
{
    const std::string head = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=\"";
    // The line is the 5 characters "V"=" , kLongestLine - 6 x's and one closing quote: exactly
    // kLongestLine characters before its CR LF.
    const std::string longest = head + std::string(host::kLongestLine - 6, 'x') + "\"\r\n";
    // Pieces of 4096 bytes, so the line spans some 256 of them.
    test::RegText text = ReadRegText(longest, 4096);
    // The x's and the NUL a string holds at its end.
    EXPECT_EQ(KeyAt(text, "HKEY_LOCAL_MACHINE\\K").findValue("V")->data.size(), host::kLongestLine - 6 + 1);
    EXPECT_TRUE(text.written() == longest);
}

// One faulty text, the line Failure must report, counted from 1, and its exact message.
struct BadCase {
    const char *name;
    std::string text;
    int line;
    const char *message;
};

void PrintTo(const BadCase &c, std::ostream *out)
{
    *out << c.name;
}

const std::string kKey = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n";

// Text as a UTF-16 export holds it, little- or big-endian, after the mark given.
std::string Utf16(const std::string &mark, const std::string &ascii, bool bigEndian = false)
{
    std::string out = mark;
    for (char c : ascii)
        out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

const char kExportV5[] = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n";
const char kUtf16[] =
    "the file is UTF-16 text, as \"Windows Registry Editor Version 5.00\" exports are; export the registry as "
    "REGEDIT4 instead";

const BadCase kBadCases[] = {
    {"Empty", "", 1, "empty file; expected the header line REGEDIT4"},
    {"NoHeader", "[HKEY_LOCAL_MACHINE\\K]\n", 1, "expected the header line REGEDIT4, found \"[HKEY_LOCAL_MACHINE\\K]\""},
    {"Version5Export", kExportV5, 1,
     "the file is a \"Windows Registry Editor Version 5.00\" export; export the registry as REGEDIT4 instead"},
    {"Utf16Export", Utf16("\xFF\xFE", kExportV5), 1, kUtf16},
    {"Utf16WithoutMark", Utf16("", "REGEDIT4\r\n"), 1, kUtf16},
    {"Utf16BigEndianWithoutMark", Utf16("", "REGEDIT4\r\n", true), 1, kUtf16},
    {"NulBytesOnly", std::string(4096, '\0'), 1,
     "the file holds NUL bytes, not text, as a file cut short by a crash can; restore it from a copy, or export "
     "the registry again as REGEDIT4"},
    {"Utf8ByteOrderMark", "\xEF\xBB\xBFREGEDIT4\r\n", 1,
     "the file starts with a UTF-8 byte order mark, which REGEDIT4 files do not have; export the registry as "
     "REGEDIT4, or save the file without the mark"},
    {"LinesEndingInCrAlone", "REGEDIT4\r[HKEY_LOCAL_MACHINE\\K]\r\"V\"=hex:00\r", 1,
     "the file's lines end in CR alone; save it with CR LF or LF line ends"},
    {"LinesEndingInCrAloneAndANulByte", std::string("REGEDIT4\r[HKEY_LOCAL_MACHINE\\K]\r\0\r", 34), 1,
     "the file's lines end in CR alone; save it with CR LF or LF line ends"},
    {"LinesEndingInCrAloneLongerThan1MiB", "REGEDIT4\r" + std::string(host::kLongestLine + 2, '\r'), 1,
     "the file's lines end in CR alone; save it with CR LF or LF line ends"},
    {"LinesEndingInCrCrLf", "REGEDIT4\r\r\n\r\r\n[HKEY_LOCAL_MACHINE\\K]\r\r\n", 1,
     "the file's lines end in CR CR LF (its line ends were converted to CR LF twice); save it with CR LF or LF "
     "line ends"},
    {"ValueBeforeSection", "REGEDIT4\n\n\"V\"=hex:00\n", 3, "value before any [key] line"},
    {"UnterminatedSection", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\n", 2,
     "unterminated key name: \"[HKEY_LOCAL_MACHINE\\K\" has no closing ]"},
    {"UnknownRoot", "REGEDIT4\n[HKEY_NOWHERE\\K]\n", 2,
     "unknown root key \"HKEY_NOWHERE\"; expected one such as HKEY_LOCAL_MACHINE"},
    {"EmptyKeyNameFarIn",
     "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Enum\\SCSI\\NEC_____CD-ROM_DRIVE:28D\\\\PCI&VEN_F00D]\n", 2,
     "empty key name after \"...HINE\\Enum\\SCSI\\NEC_____CD-ROM_DRIVE:28D\\\""},
    {"EmptyKeyNameAtTheEnd", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\]\n", 2,
     "empty key name at the end of \"HKEY_LOCAL_MACHINE\\A\\\""},
    {"KeyDeletion", "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\K]\n", 2,
     "deleting a key ([-...]) is not supported in a registry file"},
    {"ValueDeletion", kKey + "\"V\"=-\n", 3, "deleting a value (=-) is not supported in a registry file"},
    {"UnterminatedName", kKey + "\"V=hex:00\n", 3, "unterminated value name: no closing \""},
    {"UnterminatedString", kKey + "\"V\"=\"abc\n", 3, "unterminated string: no closing \""},
    {"UnknownEscape", kKey + "\"V\"=\"a\\nb\"\n", 3, "unknown escape \\n in string; only \\\\ and \\\" are allowed"},
    {"UnknownEscapeInName", kKey + "\"a\\q\"=hex:00\n", 3,
     "unknown escape \\q in value name; only \\\\ and \\\" are allowed"},
    {"NoEquals", kKey + "\"V\" hex:00\n", 3, "expected = after the value name \"V\""},
    {"NotAsciiInAName", kKey + "\"Caf\xC3\xA9\" hex:00\n", 3, "expected = after the value name \"Caf\\xC3\\xA9\""},
    {"UnknownType", kKey + "\"V\"=qword:00\n", 3,
     "unknown data \"qword:00\"; expected \"string\", dword:, hex: or hex(N):"},
    {"ShortDword", kKey + "\"V\"=dword:123\n", 3, "dword: needs exactly 8 hex digits, found \"123\""},
    {"LongDword", kKey + "\"V\"=dword:000000001\n", 3, "dword: needs exactly 8 hex digits, found \"000000001\""},
    {"BadDwordDigit", kKey + "\"V\"=dword:0000000g\n", 3, "bad hex digit in dword: \"0000000g\""},
    {"BadHexByte", kKey + "\"V\"=hex:01,zz\n", 3, "bad hex byte \"zz\"; each byte is two hex digits"},
    {"OddDigits", kKey + "\"V\"=hex:01,2\n", 3, "bad hex byte \"2\"; each byte is two hex digits"},
    {"ThreeDigits", kKey + "\"V\"=hex:012\n", 3, "bad hex byte \"012\"; each byte is two hex digits"},
    {"BadTypeNumber", kKey + "\"V\"=hex(x):00\n", 3, "bad hex digit in the type of \"hex(x):00\""},
    {"TrailingComma", kKey + "\"V\"=hex:01,\n", 3, "hex data ends in a comma with no \\ to continue it"},
    {"BadContinuation", kKey + "\"V\"=hex:01,\\\n  02,x\n", 4, "bad hex byte \"x\"; each byte is two hex digits"},
    {"TruncatedInValue", kKey + "\"V\"=hex:01,\\\n", 3, "the file ends inside hex data continued with \\"},
    {"BlankLineInContinuedData", kKey + "\"V\"=hex:01,\\\n\n  02\n", 4,
     "the hex data continued with \\ breaks off here, at a blank line"},
    {"LineOfOnlyABackslash", kKey + "\"V\"=hex:01,\\\n  \\\n  02\n", 4,
     "the hex data continued with \\ breaks off here, at a line of only \\"},
    {"BackslashWithoutComma", kKey + "\"V\"=hex:01\\\n  02\n", 3,
     "the hex data breaks off here: the \\ that continues it has no comma before it"},
    {"BackslashWithoutCommaFurtherOn", kKey + "\"V\"=hex:01,\\\n  02,03 \\\n  04\n", 4,
     "the hex data breaks off here: the \\ that continues it has no comma before it"},
    {"TextAfterString", kKey + "\"V\"=\"a\" b\n", 3, "unexpected text after the string of \"V\""},
    {"TextAfterEscapedBackslash", kKey + "\"V\"=\"a\\\\\"b\"\n", 3, "unexpected text after the string of \"V\""},
    {"EscapedClosingQuote", kKey + "\"V\"=\"a\\\"\n", 3, "unterminated string: no closing \""},
    {"EscapedQuoteEndsName", kKey + "\"V\\\"=hex:00\n", 3, "unterminated value name: no closing \""},
    {"OneDigitFirst", kKey + "\"V\"=hex:0,01\n", 3, "bad hex byte \"0\"; each byte is two hex digits"},
    {"CommaFirst", kKey + "\"V\"=hex:,01\n", 3, "bad hex byte \"\"; each byte is two hex digits"},
    {"TwoCommas", kKey + "\"V\"=hex:01,,02\n", 3, "bad hex byte \"\"; each byte is two hex digits"},
    {"BlankInsideAByte", kKey + "\"V\"=hex:0 ,01\n", 3, "bad hex byte \"0\"; each byte is two hex digits"},
    {"DigitsAroundAComma", kKey + "\"V\"=hex:0,1,02\n", 3, "bad hex byte \"0\"; each byte is two hex digits"},
    {"StrayLine", kKey + "hello\n", 3,
     "expected a [key] line, a \"name\"= or @= value, or a ; comment; found \"hello\""},
    {"NulByte", kKey + std::string("\"V\"=hex:0\0\n", 11), 3, "NUL byte in the line"},
    {"NulByteInTheUnendedLastLine", kKey + std::string("\"V\"=hex:00\0", 11), 3, "NUL byte in the line"},
    {"LineLongerThan1MiB", kKey + "\"V\"=\"" + std::string(host::kLongestLine, 'x') + "\"\n", 3,
     "line longer than 1 MiB"},
};

class BadRegFile : public testing::TestWithParam<BadCase> {};

// Whole, or in pieces, as a file is read: the same fault at the same line.
TEST_P(BadRegFile, NamesTheLineAndWhatIsWrong)
{
    // Pieces of 5 bytes split the header and the lines, so the fault must be found at the same
    // line even when its line spans several reads.
    for (std::size_t piece : {std::size_t(1) << 20, std::size_t(5)}) {
        try {
            ReadRegText(GetParam().text, piece);
            // A text that reads without a fault records a failure, and the other piece size is
            // still tried.
            ADD_FAILURE() << "read without an error, in pieces of " << piece;
        } catch (const host::Failure &e) {
            EXPECT_EQ(e.line, GetParam().line) << "in pieces of " << piece;
            EXPECT_STREQ(e.what.c_str(), GetParam().message) << "in pieces of " << piece;
        }
    }
}

// Each case's name becomes its test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, BadRegFile, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase> &info) { return info.param.name; });

}  // namespace

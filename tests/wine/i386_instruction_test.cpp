// Pellikor.exe runs on a 386: its code holds no instruction that came with
// the 486 or later. PELLIKOR_EXE names the program; PELLIKOR_INSTRUCTION_PROBE
// an object that holds such instructions on purpose, to show the check finds
// them. Data in .text disassembles as nonsense, so the check bans what a 386
// lacks rather than allowing what it has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace test {
namespace {

// Mnemonics, by their beginning, that a 386 (with or without its 387) lacks.
const char *const kBannedMnemonics[] = {
    "bswap", "xadd", "cmpxchg", "invd", "wbinvd", "invlpg",                   // 486
    "rdtsc", "rdmsr", "wrmsr", "cpuid", "rsm",                                // Pentium
    "cmov", "fcmov", "fcomi", "fucomi", "ud0", "ud1", "ud2", "rdpmc",         // Pentium Pro
    "sysenter", "sysexit", "syscall", "sysret", "nopl", "nopw",               // later, the long NOPs
    "emms", "femms", "fxsave", "fxrstor", "ldmxcsr", "stmxcsr", "fisttp",     // MMX, SSE
    "prefetch", "sfence", "lfence", "mfence", "clflush", "clwb", "movnti", "monitor", "mwait",
    "popcnt", "lzcnt", "tzcnt", "movbe", "crc32", "rdrand", "rdseed", "rdpid", "endbr",
    "xgetbv", "xsetbv", "xsave", "xrstor", "vzero", "vm", "inv",              // AVX, VMX, system
    "andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "mulx", "pdep", "pext", // BMI
    "rorx", "sarx", "shlx", "shrx", "adcx", "adox",
};
// Registers a 386 lacks: MMX, SSE, AVX, mask and bound registers, CR4. Any
// instruction naming one is beyond a 386.
const char *const kBannedRegisters[] = {"%mm", "%xmm", "%ymm", "%zmm", "%k", "%bnd", "%cr4"};

struct Instruction {
    std::string where;  // the function and address, as objdump gives them
    std::string text;   // mnemonic and operands
};

// The instructions of every code section of a PE file or object (an object
// built with -ffunction-sections has one a function), by function.
std::map<std::string, std::vector<Instruction>> Disassemble(const std::string &path)
{
    ProcessResult dump = RunProcess({"/usr/bin/i686-w64-mingw32-objdump", "-d", path}, {});
    EXPECT_EQ(dump.status, 0) << dump.err;
    std::map<std::string, std::vector<Instruction>> functions;
    std::string function = "(start of .text)";
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);) {
        std::size_t open = line.find(" <"), close = line.rfind(">:");
        if (open != std::string::npos && close != std::string::npos && close > open) {
            function = line.substr(open + 2, close - open - 2);
            continue;
        }
        // "  401000:\t55                   \tpush   %ebp"
        std::size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        if (tab1 == std::string::npos || tab2 == std::string::npos)
            continue;
        std::string address = line.substr(0, line.find(':'));
        address.erase(0, address.find_first_not_of(' '));
        functions[function].push_back({function + "+" + address, line.substr(tab2 + 1)});
    }
    return functions;
}

// What the instruction is banned for, or "" when a 386 runs it.
std::string WhyBanned(const std::string &text)
{
    std::istringstream words(text);
    std::string first;
    words >> first;
    // The hint NOPs from 0F 18 to 0F 1F print as "nop" with an operand.
    if (first == "nop" && words >> std::ws && words.peek() != EOF)
        return "the hint NOP " + text;
    // Prefixes such as "lock" and "rep" come first: look at every word.
    for (std::string word = first; !word.empty(); word.clear(), words >> word) {
        for (const char *mnemonic : kBannedMnemonics)
            if (word.rfind(mnemonic, 0) == 0)
                return std::string("the instruction ") + word;
    }
    for (const char *reg : kBannedRegisters)
        if (text.find(reg) != std::string::npos)
            return std::string("a ") + reg + " register";
    return "";
}

std::vector<std::string> BannedIn(const std::vector<Instruction> &code)
{
    std::vector<std::string> found;
    for (const Instruction &instruction : code) {
        std::string why = WhyBanned(instruction.text);
        if (!why.empty())
            found.push_back(instruction.where + ": " + instruction.text + " (" + why + ")");
    }
    return found;
}

std::string Env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string Lines(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &line : lines)
        all += "\n  " + line;
    return all;
}

TEST(I386Code, PellikorExeHoldsNothingA386Lacks)
{
    ASSERT_FALSE(Env("PELLIKOR_EXE").empty()) << "PELLIKOR_EXE is not set";
    std::size_t instructions = 0;
    for (const auto &[function, code] : Disassemble(Env("PELLIKOR_EXE"))) {
        instructions += code.size();
        std::vector<std::string> banned = BannedIn(code);
        EXPECT_TRUE(banned.empty()) << "code a 386 cannot run:" << Lines(banned);
    }
    EXPECT_GT(instructions, 100u) << "the disassembly is not the program's";
}

class InstructionProbe : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Env("PELLIKOR_INSTRUCTION_PROBE").empty()) << "PELLIKOR_INSTRUCTION_PROBE is not set";
        functions_ = Disassemble(Env("PELLIKOR_INSTRUCTION_PROBE"));
    }

    const std::vector<Instruction> &function(const std::string &name)
    {
        for (const auto &[symbol, code] : functions_)
            if (symbol.find(name) != std::string::npos)
                return code;
        ADD_FAILURE() << "no function " << name << " in the probe";
        static const std::vector<Instruction> none;
        return none;
    }

    std::map<std::string, std::vector<Instruction>> functions_;
};

TEST_F(InstructionProbe, FindsTheConditionalMoveAPentiumProCompilerEmits)
{
    std::vector<std::string> banned = BannedIn(function("LargerOf"));
    ASSERT_EQ(banned.size(), 1u) << Lines(banned);
    EXPECT_NE(banned[0].find("(the instruction cmov"), std::string::npos) << banned[0];
}

TEST_F(InstructionProbe, BuiltAsTheProgramIsItHoldsNoConditionalMove)
{
    // The compiler's default is a Pentium Pro: only the program's own
    // -march=i386 keeps the CMOV out.
    ASSERT_FALSE(Env("PELLIKOR_INSTRUCTION_PROBE_AS_BUILT").empty()) << "PELLIKOR_INSTRUCTION_PROBE_AS_BUILT is not set";
    functions_ = Disassemble(Env("PELLIKOR_INSTRUCTION_PROBE_AS_BUILT"));
    const std::vector<Instruction> &code = function("LargerOf");
    EXPECT_FALSE(code.empty());
    std::vector<std::string> banned = BannedIn(code);
    EXPECT_TRUE(banned.empty()) << "built as the program is, yet not for a 386:" << Lines(banned);
}

TEST_F(InstructionProbe, BansEveryLaterInstructionAndNoneA386Has)
{
    for (const Instruction &instruction : function("Banned386")) {
        if (instruction.text.rfind("ret", 0) != 0) {
            EXPECT_NE(WhyBanned(instruction.text), "") << instruction.where << ": " << instruction.text;
        }
    }
    for (const Instruction &instruction : function("Allowed386"))
        EXPECT_EQ(WhyBanned(instruction.text), "") << instruction.where << ": " << instruction.text;
}

}  // namespace
}  // namespace test

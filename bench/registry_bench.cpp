// What the host stand-in costs: the program's registry walk over N instance
// keys, over a branch of N device keys and over a key of N values, reading
// sibling keys in any order, and loading and saving .reg files of 1 to 100 MB;
// and what a pass over memory, and over keys laid out in it, costs on this
// machine.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "console_ui.h"
#include "generated_registry.h"
#include "platform.h"
#include "reg_text.h"
#include "registry_file.h"

namespace {

host::ConsoleUi &Screen()
{
    static std::FILE *screen = std::fopen("/dev/null", "w");
    static host::ConsoleUi ui(screen, false);
    return ui;
}

// The program, run as `Pellikor ON` (no trace) over a registry.
int Switch(host::Platform &platform, bool on = true)
{
    host::ActivePlatform active(platform);
    char onTail[] = "ON", offTail[] = "OFF";
    return WinMain(nullptr, nullptr, on ? onTail : offTail, SW_SHOWDEFAULT);
}

// The program over a registry read from text, fresh for every run as a
// process finds it; only the run is timed.
void RunProgram(benchmark::State &state, const std::string &source, const char *counted = "keys")
{
    for (auto _ : state) {
        state.PauseTiming();
        {
            test::RegText text = test::ReadRegText(source);
            host::Platform platform(text.registry(), Screen(), {}, nullptr);
            state.ResumeTiming();
            benchmark::DoNotOptimize(Switch(platform));
            state.PauseTiming();
            if (platform.failure() != host::CallFailure::kNone)
                throw std::runtime_error("the run took more memory than it may");
        }
        state.ResumeTiming();
    }
    state.counters[counted] = static_cast<double>(state.range(0));
}

void BM_WalkInstances(benchmark::State &state)
{
    RunProgram(state, bench::DriveWithInstances(static_cast<std::size_t>(state.range(0))));
}

void BM_WalkDeviceKeys(benchmark::State &state)
{
    RunProgram(state, bench::DeviceKeysBeforeDrive(static_cast<std::size_t>(state.range(0))));
}

// A key with n values, all read and enumerated up to the last.
void BM_ManyValues(benchmark::State &state)
{
    RunProgram(state, bench::InstanceWithValues(static_cast<std::size_t>(state.range(0))), "values");
}

// A text of 200,000 sibling keys read into the key tree: sorted, reversed,
// and shuffled, as an export may give them.
void BM_ReadSiblingKeys(benchmark::State &state)
{
    const std::string text = bench::SiblingKeys(200000, static_cast<bench::KeyOrder>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(test::ReadRegText(text));
}

// The machine, not the program: the first pass over 100 MB of fresh memory,
// as every design that holds the file makes when it reads it, in the 4 KiB
// pages that the program's memory comes in (0) and in 2 MiB pages (1),
// which it does not use; and a second pass over the same memory, held.
void BM_FreshMemory(benchmark::State &state)
{
    constexpr std::size_t kSize = std::size_t(100) << 20, kHugePage = std::size_t(2) << 20;
    for (auto _ : state) {
        char *text = static_cast<char *>(std::aligned_alloc(kHugePage, kSize));
        if (!text)
            throw std::runtime_error("no room for 100 MB");
        madvise(text, kSize, state.range(0) ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
        std::memset(text, 'x', kSize);
        state.PauseTiming();
        std::free(text);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}

void BM_HeldMemory(benchmark::State &state)
{
    constexpr std::size_t kSize = std::size_t(100) << 20;
    std::string text(kSize, 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memchr(text.data(), '\n', kSize));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}

// The machine again: the names of 100,000 keys read byte by byte through a
// list of the keys, the keys 208 bytes apart (0), 208 and 240 by turns (1),
// as the device keys of the walk lie, and 208 plus up to 128 at random (2),
// as the keys of an export lie.
void BM_KeysApart(benchmark::State &state)
{
    constexpr std::size_t kKeys = 100000, kNameEvery = 111, kNameSize = 27;
    const std::string text(kKeys * kNameEvery, 'k');
    std::vector<char> memory(kKeys * (208 + 128));
    std::vector<const std::string_view *> keys;
    std::mt19937 random(1);
    for (std::size_t i = 0, at = 0; i < kKeys; ++i) {
        keys.push_back(new (memory.data() + at) std::string_view(text.data() + i * kNameEvery, kNameSize));
        at += 208 + (state.range(0) == 1 ? 32 * (i % 2) : state.range(0) == 2 ? 16 * (random() % 9) : 0);
    }
    for (auto _ : state) {
        unsigned sum = 0;
        for (const std::string_view *key : keys)
            for (char c : *key)
                sum += static_cast<unsigned char>(c);
        benchmark::DoNotOptimize(sum);
    }
}

// A generated .reg file of the benchmark's size in megabytes, removed with it.
class GeneratedFile {
public:
    explicit GeneratedFile(std::int64_t megabytes)
        : path_((std::filesystem::temp_directory_path() /
                 ("pellikor-bench-" + std::to_string(getpid()) + "-" + std::to_string(megabytes) + ".reg"))
                    .string())
    {
        const std::string text = bench::RegFileOfSize(static_cast<std::size_t>(megabytes) << 20);
        std::FILE *out = std::fopen(path_.c_str(), "wb");
        if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0)
            throw std::runtime_error("cannot write " + path_);
        size_ = static_cast<std::int64_t>(text.size());
    }
    ~GeneratedFile() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }
    std::int64_t size() const { return size_; }

private:
    std::string path_;
    std::int64_t size_ = 0;
};

void Succeeded(const std::optional<host::Failure> &failure)
{
    if (failure)
        throw std::runtime_error(failure->what.c_str() + std::string(" ") + failure->object + ": " + std::strerror(failure->error));
}

// Opening, locking, reading the whole file and checking every line, as a run starts.
void BM_LoadRegFile(benchmark::State &state)
{
    GeneratedFile generated(state.range(0));
    for (auto _ : state) {
        host::RegistryFile file(generated.path());
        Succeeded(file.load());
        benchmark::DoNotOptimize(file.registry());
    }
    state.SetBytesProcessed(state.iterations() * generated.size());
}

// Writing the text with the program's change to a temporary file, flushing
// it, checking that the file still holds what was read and renaming it over.
void BM_SaveRegFile(benchmark::State &state)
{
    GeneratedFile generated(state.range(0));
    bool on = true;  // each save switches the drive the other way
    for (auto _ : state) {
        state.PauseTiming();
        {
            host::RegistryFile file(generated.path());
            Succeeded(file.load());
            host::Platform platform(file.registry(), Screen(), {}, nullptr);
            Switch(platform, on);
            on = !on;
            if (!platform.changed())
                throw std::runtime_error("the program changed nothing in " + generated.path());
            state.ResumeTiming();
            Succeeded(file.save());
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * generated.size());
}

}  // namespace

BENCHMARK(BM_WalkInstances)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkDeviceKeys)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManyValues)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSiblingKeys)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreshMemory)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeldMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeysApart)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadRegFile)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveRegFile)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

#include "generated_registry.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

namespace {

const char kDrive[] = "HKEY_LOCAL_MACHINE\\Enum\\SCSI\\NEC_____CD-ROM_DRIVE:28D";

std::string Numbered(const char *prefix, std::size_t i)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%08zu", prefix, i);
    return name;
}

// An instance key with the values a Windows 9x machine gives a SCSI device.
void AppendKey(std::string &text, const std::string &path)
{
    text += "\r\n[" + path + "]\r\n"
            "\"Class\"=\"CDROM\"\r\n"
            "\"Driver\"=\"CDROM\\\\0001\"\r\n"
            "\"Mfg\"=\"(Standard CD-ROM drives)\"\r\n"
            "\"HardwareID\"=\"SCSI\\\\DEV_____CD-ROM_DRIVE____10,DEV_____CD-ROM_DRIVE____10,GenCD\"\r\n"
            "\"DeviceDesc\"=\"CD-ROM DRIVE\"\r\n"
            "\"ConfigFlags\"=hex:00,00,00,00\r\n"
            "\"SCSITargetID\"=\"3\"\r\n"
            "\"SCSILUN\"=\"0\"\r\n"
            "\"CurrentDriveLetterAssignment\"=\"E\"\r\n"
            "\"RemovableMedia\"=hex:01\r\n"
            "\"Int13\"=hex:00\r\n"
            "\"DMACurrentlyUsed\"=hex:00\r\n";
}

}  // namespace

std::string InstanceWithValues(std::size_t n)
{
    std::string text = std::string("REGEDIT4\r\n\r\n[") + kDrive + "\\0001]\r\n";
    for (std::size_t i = 0; i < n; ++i)
        text += "\"" + Numbered("Config", i) + "\"=hex:00\r\n";
    return text + "\"DMACurrentlyUsed\"=hex:00\r\n";
}

// A key with just what the walk looks at: the walk's benchmarks measure the
// walk, not the reading of values it never asks for.
void AppendSmallKey(std::string &text, const std::string &path)
{
    text += "\r\n[" + path + "]\r\n\"Class\"=\"CDROM\"\r\n\"DMACurrentlyUsed\"=hex:00\r\n";
}

std::string DriveWithInstances(std::size_t n)
{
    std::string text = "REGEDIT4\r\n";
    for (std::size_t i = 0; i < n; ++i)
        AppendSmallKey(text, std::string(kDrive) + "\\" + Numbered("PCI&VEN_F00D&DEV_0C01&INSTANCE_", i));
    return text;
}

std::string DeviceKeysBeforeDrive(std::size_t n)
{
    std::string text = "REGEDIT4\r\n";
    for (std::size_t i = 0; i < n; ++i)
        AppendSmallKey(text, "HKEY_LOCAL_MACHINE\\Enum\\SCSI\\" + Numbered("DEV_____DISK_DRIVE_", i) + "\\0000");
    AppendSmallKey(text, std::string(kDrive) + "\\0000");
    return text;
}

std::string SiblingKeys(std::size_t n, KeyOrder order)
{
    std::vector<std::size_t> numbers(n);
    std::iota(numbers.begin(), numbers.end(), 0);
    if (order == KeyOrder::kReversed)
        std::reverse(numbers.begin(), numbers.end());
    if (order == KeyOrder::kShuffled)
        std::shuffle(numbers.begin(), numbers.end(), std::mt19937(1));
    std::string text = "REGEDIT4\r\n";
    for (std::size_t i : numbers)
        AppendSmallKey(text, "HKEY_LOCAL_MACHINE\\Software\\" + Numbered("KEY_", i));
    AppendSmallKey(text, std::string(kDrive) + "\\0000");
    return text;
}

std::string RegFileOfSize(std::size_t bytes)
{
    std::string text = "REGEDIT4\r\n";
    for (std::size_t i = 0; text.size() < bytes; ++i)
        AppendKey(text, "HKEY_LOCAL_MACHINE\\Enum\\SCSI\\" + Numbered("DEV_____DISK_DRIVE_", i) + "\\0000");
    AppendKey(text, std::string(kDrive) + "\\0000");
    return text;
}

namespace {

const char kHeader[] = "REGEDIT4\r\n";
const std::size_t kExportKeyBytes = 230;  // a section's text, on average

// One [key] section of an export: its path, and its text from the blank
// line before the [key] line to the end of its last value.
struct ExportSection {
    std::string path;
    std::string text;
};
using Sections = std::vector<ExportSection>;

// Every choice of the export drawn from one generator of a fixed seed, so
// that each size gives the same file on every run and every machine (the
// Mersenne twister's output is fixed by the standard; the library's
// distributions and shuffle are not, hence the draws below).
class Choices {
public:
    // One of 0 to n - 1.
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random_() % n); }
    // Fisher and Yates's shuffle.
    template <typename T>
    void Shuffle(std::vector<T> &list)
    {
        for (std::size_t i = list.size(); i > 1; --i)
            std::swap(list[i - 1], list[Below(i)]);
    }

private:
    std::mt19937 random_{1};
};

std::string Escaped(std::string_view string)  // as a string value's data is written
{
    std::string text;
    for (char c : string) {
        if (c == '\\' || c == '"')
            text += '\\';
        text += c;
    }
    return text;
}

std::string Name(const char *prefix, std::size_t i, int digits)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%0*zu", prefix, digits, i);
    return name;
}

// A key of three values, a class, a driver and a binary value; with no data
// given, the binary value takes as many bytes as bring the section to about
// kExportKeyBytes.
void AppendExportKey(Sections &sections, std::string path, std::string_view keyClass, std::string_view driver,
                     std::string_view binaryName, std::string_view data = {})
{
    std::string text = "\r\n[" + path + "]\r\n\"Class\"=\"" + Escaped(keyClass) + "\"\r\n\"Driver\"=\"" +
                       Escaped(driver) + "\"\r\n\"" + std::string(binaryName) + "\"=hex:";
    if (!data.empty()) {
        text += data;
    } else {
        // n bytes take 3n - 1 characters, and the line's end two more.
        const std::size_t fixed = text.size() + 1;
        const std::size_t n = fixed + 3 < kExportKeyBytes ? (kExportKeyBytes - fixed) / 3 : 1;
        for (std::size_t i = 0; i < n; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ",%02x",
                          static_cast<unsigned>((sections.size() * 31 + i * 7) & 0xff));
            text += byte;
        }
    }
    text += "\r\n";
    sections.push_back(ExportSection{std::move(path), std::move(text)});
}

// How many keys each key below a vendor has at most, level by level: a
// vendor's products (at least one), then three levels of subkeys.
const std::size_t kMostSubkeys[] = {8, 10, 6, 3};
const char *const kSoftwareClasses[] = {"Vendor", "Product", "Component", "Setting", "Option"};

// A key of the Software branch at the given depth below a vendor (0 for the
// vendor itself), then its subkeys depth first, in a shuffled order.
void AppendSoftwareKey(Sections &sections, const std::string &path, const std::string &below, std::size_t depth,
                       Choices &choices)
{
    AppendExportKey(sections, path, kSoftwareClasses[depth], below, "Settings");
    if (depth == std::size(kMostSubkeys))
        return;
    std::size_t n = choices.Below(kMostSubkeys[depth] + 1);
    if (depth == 0 && n == 0)
        n = 1;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    choices.Shuffle(order);
    for (std::size_t i : order) {
        const std::string name = depth == 0 ? Name("Product", i, 2) : Name("Sub", i, 1);
        AppendSoftwareKey(sections, path + "\\" + name, below + "\\" + name, depth + 1, choices);
    }
}

std::size_t TextSize(const Sections &sections)
{
    std::size_t size = 0;
    for (const ExportSection &section : sections)
        size += section.text.size();
    return size;
}

void Append(Sections &to, Sections &&from)
{
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The sections of ExportOfSize, in its order.
Sections ExportSections(std::size_t bytes)
{
    Choices choices;
    Sections sections;
    std::size_t size = sizeof kHeader - 1;

    // The Software branch, about four fifths of the text: vendors until it
    // is that big, then shuffled.
    const std::string software = "HKEY_LOCAL_MACHINE\\Software";
    AppendExportKey(sections, software, "Software", "Software", "Settings");
    size += sections.back().text.size();
    std::vector<Sections> vendors;
    for (std::size_t i = 0; size < bytes / 5 * 4; ++i) {
        const std::string name = Name("Vendor", i, 4);
        vendors.emplace_back();
        AppendSoftwareKey(vendors.back(), software + "\\" + name, name, 0, choices);
        size += TextSize(vendors.back());
    }
    choices.Shuffle(vendors);
    for (Sections &vendor : vendors)
        Append(sections, std::move(vendor));

    // Enum and its SCSI device keys, each with an instance, until the text
    // is as big as asked; shuffled, then the drive put in before the last few.
    const std::string scsi = "HKEY_LOCAL_MACHINE\\Enum\\SCSI";
    AppendExportKey(sections, "HKEY_LOCAL_MACHINE\\Enum", "Enum", "Enum", "ConfigFlags");
    AppendExportKey(sections, scsi, "SCSI", "SCSI", "ConfigFlags");
    size += sections[sections.size() - 1].text.size() + sections[sections.size() - 2].text.size();
    Sections drive;
    AppendExportKey(drive, kDrive, "CDROM", "CDROM\\0001", "ConfigFlags");
    AppendExportKey(drive, std::string(kDrive) + "\\0000", "CDROM", "CDROM\\0001", "DMACurrentlyUsed", "00");
    size += TextSize(drive);
    static const char *const kinds[][2] = {
        {"DISK_DRIVE_", "DiskDrive"}, {"TAPE_DRIVE_", "TapeDrive"}, {"SCANNER_", "Image"}, {"CD-ROM_DRIVE_", "CDROM"}};
    std::vector<Sections> devices;
    for (std::size_t i = 0; size < bytes; ++i) {
        const auto &kind = kinds[i % std::size(kinds)];
        const std::string device = scsi + "\\" + Name((std::string("DEV_____") + kind[0]).c_str(), i, 8);
        const std::string driver = Name((std::string(kind[1]) + "\\").c_str(), i % 10000, 4);
        devices.emplace_back();
        AppendExportKey(devices.back(), device, kind[1], driver, "ConfigFlags");
        AppendExportKey(devices.back(), device + "\\0000", kind[1], driver, "HardwareFlags");
        size += TextSize(devices.back());
    }
    choices.Shuffle(devices);
    devices.insert(devices.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(devices.size(), 3)),
                   std::move(drive));
    for (Sections &device : devices)
        Append(sections, std::move(device));
    return sections;
}

// Key paths in the key tree's order: name by name, bytes unsigned, ASCII
// letters folded to lower case, the backslash between names before any
// byte of a name.
bool PathBefore(std::string_view a, std::string_view b)
{
    auto rank = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '\\' ? -1 : (u >= 'A' && u <= 'Z') ? u - 'A' + 'a' : u;
    };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (rank(a[i]) != rank(b[i]))
            return rank(a[i]) < rank(b[i]);
    return a.size() < b.size();
}

std::string Joined(const Sections &sections)
{
    std::string text = kHeader;
    text.reserve(text.size() + TextSize(sections));
    for (const ExportSection &section : sections)
        text += section.text;
    return text;
}

}  // namespace

std::string ExportOfSize(std::size_t bytes)
{
    return Joined(ExportSections(bytes));
}

std::string SortedExportOfSize(std::size_t bytes)
{
    Sections sections = ExportSections(bytes);
    std::stable_sort(sections.begin(), sections.end(),
                     [](const ExportSection &a, const ExportSection &b) { return PathBefore(a.path, b.path); });
    return Joined(sections);
}

}  // namespace bench

// Registries of a chosen size for the benchmarks.
#ifndef PELLIKOR_BENCH_GENERATED_REGISTRY_H
#define PELLIKOR_BENCH_GENERATED_REGISTRY_H

#include <cstddef>
#include <string>

namespace bench {

// The .reg text of the drive with n instance keys, each holding DMACurrentlyUsed.
std::string DriveWithInstances(std::size_t n);
// The .reg text of n device keys under Enum\SCSI that sort before the drive,
// which has one instance.
std::string DeviceKeysBeforeDrive(std::size_t n);
// The .reg text of the drive with one instance key holding n values, named
// to sort before DMACurrentlyUsed, which comes last.
std::string InstanceWithValues(std::size_t n);
enum class KeyOrder { kSorted, kReversed, kShuffled };
// The .reg text of n sibling keys in the order given, each with a value,
// then the drive with one instance.
std::string SiblingKeys(std::size_t n, KeyOrder order);
// REGEDIT4 text of about the given size: device keys with a few values each,
// and the drive near the end.
std::string RegFileOfSize(std::size_t bytes);
// REGEDIT4 text of about the given size in the order a depth-first export
// of a machine's registry gives: a Software branch of nested keys (about
// four fifths of the text), then Enum with its SCSI device keys, each with
// an instance; every list of siblings shuffled, the drive near the end of
// Enum\SCSI but not last. Three values a key, about 230 bytes of text each.
std::string ExportOfSize(std::size_t bytes);
// The same sections as ExportOfSize, byte for byte, sorted by key path as
// the key tree orders paths: the export's sorted twin, of the same size.
std::string SortedExportOfSize(std::size_t bytes);

}  // namespace bench

#endif

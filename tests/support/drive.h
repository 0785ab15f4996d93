// The drive the program serves and the instance keys that the fixtures give
// it, named once for every test.
#ifndef PELLIKOR_TESTS_DRIVE_H
#define PELLIKOR_TESTS_DRIVE_H

#include <string>

namespace test {

inline const std::string kDriveName = "NEC_____CD-ROM_DRIVE:28D";
// The drive's device key, below HKEY_LOCAL_MACHINE.
inline const std::string kDriveKey = "Enum\\SCSI\\" + kDriveName;
// The two instances of scsi.reg that hold DMACurrentlyUsed.
inline const std::string kFirstInstance = "PCI&VEN_F00D&DEV_0C01&BUS_00&DEV_0D&FUNC_0010";
inline const std::string kSecondInstance = "PCI&VEN_F00D&DEV_0C01&BUS_00&DEV_0D&FUNC_0030";
// The [key] line of an instance of the drive, for registries made in a test.
inline const std::string kInstanceLine = "[HKEY_LOCAL_MACHINE\\" + kDriveKey + "\\0001]\r\n";

}  // namespace test

#endif

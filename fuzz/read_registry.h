// What both .reg fuzz targets start from: any bytes either fail with a line
// number, or read into a registry.
#ifndef PELLIKOR_FUZZ_READ_REGISTRY_H
#define PELLIKOR_FUZZ_READ_REGISTRY_H

#include <cstdlib>
#include <optional>
#include <string>

#include "regedit4_text.h"

inline std::optional<host::Registry> ReadOrReject(const std::string &text)
{
    try {
        return host::ReadRegFile(text);
    } catch (const host::RegFileError &e) {
        if (e.line() < 1)
            std::abort();
        return std::nullopt;
    }
}

#endif

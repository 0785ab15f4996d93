// What both .reg fuzz targets start from. An input is a text followed by one
// byte, the size of the pieces the text is read in (the byte's value plus 1:
// 1 to 256), so that lines split across pieces are read as often as whole
// ones. The text is read in those pieces and read whole; either way it must
// fail at a line numbered from 1, or read into a registry; and the two reads
// must agree: the same line and message, or registries that write the same
// text. The piece size goes last so that a plain .reg file stays a good
// input: it loses only its last byte, most often the final line end.
#ifndef PELLIKOR_FUZZ_READ_REGISTRY_H
#define PELLIKOR_FUZZ_READ_REGISTRY_H

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "reg_text.h"

[[noreturn]] inline void FuzzFailure(const std::string &what)
{
    std::fprintf(stderr, "fuzz failure: %s\n", what.c_str());
    std::abort();
}

struct RegInput {
    std::string_view text;
    std::size_t piece = 0;
};

// The text and piece size of an input; false for an empty input.
inline bool SplitRegInput(const unsigned char *data, std::size_t size, RegInput &input)
{
    if (size == 0)
        return false;
    input.text = std::string_view(reinterpret_cast<const char *>(data), size - 1);
    input.piece = static_cast<std::size_t>(data[size - 1]) + 1;
    return true;
}

struct RegReading {
    std::optional<test::RegText> text;  // when accepted
    long long line = 0;                 // when rejected
    std::string message;
};

inline RegReading ReadInPieces(std::string_view text, std::size_t piece)
{
    RegReading reading;
    try {
        reading.text = test::ReadRegText(text, piece);
    } catch (const host::Failure &e) {
        reading.line = e.line;
        reading.message = e.what.c_str();
    }
    return reading;
}

// The registry that input.text reads into, read in input.piece pieces, or
// nothing where the text is rejected. Aborts where the reads disagree.
inline std::optional<test::RegText> ReadOrReject(const RegInput &input)
{
    RegReading pieces = ReadInPieces(input.text, input.piece);
    const RegReading whole = ReadInPieces(input.text, std::max<std::size_t>(input.text.size(), 1));
    const std::string piece = " (pieces of " + std::to_string(input.piece) + " bytes)";
    if (pieces.text.has_value() != whole.text.has_value())
        FuzzFailure(whole.text ? "read whole, accepted; in pieces, rejected at line " + std::to_string(pieces.line) +
                                     ": " + pieces.message + piece
                               : "read whole, rejected at line " + std::to_string(whole.line) + ": " + whole.message +
                                     "; in pieces, accepted" + piece);
    if (!whole.text) {
        if (whole.line < 1)
            FuzzFailure("rejected at line " + std::to_string(whole.line) + ": " + whole.message);
        if (pieces.line != whole.line || pieces.message != whole.message)
            FuzzFailure("read whole, rejected at line " + std::to_string(whole.line) + ": " + whole.message +
                        "; in pieces, at line " + std::to_string(pieces.line) + ": " + pieces.message + piece);
        return std::nullopt;
    }
    if (pieces.text->written() != whole.text->written())
        FuzzFailure("the text read in pieces writes other bytes than the text read whole" + piece);
    return std::move(pieces.text);
}

#endif

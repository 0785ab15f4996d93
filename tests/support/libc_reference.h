// Our C library of the Windows builds, compiled for the host under prefixed
// names, set against glibc's in the C locale on the same input.
#ifndef PELLIKOR_TESTS_LIBC_REFERENCE_H
#define PELLIKOR_TESTS_LIBC_REFERENCE_H

#include <cstddef>
#include <string>
#include <vector>

namespace test {

// Every function of ours on a, b (NUL-free) and count, beside glibc's: each
// difference in result, pointer or bytes written, described; comparisons
// count as the same when their signs agree. Empty when all agree.
std::vector<std::string> LibcDifferences(const std::string &a, const std::string &b, std::size_t count);

// toupper of ours beside glibc's for c; "" when they agree.
std::string ToupperDifference(int c);

}  // namespace test

#endif

// The registry's one rule for names: ASCII letters compare and sort without
// case; every other byte, those from 0x80 up included, stands for itself.
// The stand-in's _strnicmp folds by the same rule.
#ifndef PELLIKOR_HOST_FOLDED_NAMES_H
#define PELLIKOR_HOST_FOLDED_NAMES_H

#include <cstddef>
#include <string_view>

namespace host {

inline unsigned char FoldAscii(char c)
{
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

inline bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

// Orders names as Windows enumerates them, or key paths name by name:
// bytes compared unsigned, ASCII letters folded to lower case; in a path,
// the backslash between names comes before every byte of a name.
template <bool kPaths>
struct FoldedOrder {
    bool operator()(std::string_view a, std::string_view b) const
    {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] == b[i])
                continue;
            const int ca = kPaths && a[i] == '\\' ? -1 : FoldAscii(a[i]);
            const int cb = kPaths && b[i] == '\\' ? -1 : FoldAscii(b[i]);
            if (ca != cb)
                return ca < cb;
        }
        return a.size() < b.size();
    }
};
using FoldedLess = FoldedOrder<false>;
using PathLess = FoldedOrder<true>;

}  // namespace host

#endif

// The key tree of the host build: keys holding typed values, with the name
// rules of the Windows registry (ASCII case ignored; enumeration sorted by
// name with ASCII letters folded to lower case). A key read from a text
// holds where its sections stand there, lists its values by name when they
// are first asked for, and reads each from its lines when asked for it.
#ifndef PELLIKOR_HOST_KEY_TREE_H
#define PELLIKOR_HOST_KEY_TREE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <forward_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regedit4_lines.h"

namespace host {

// The registry's one rule for names: ASCII letters compare and sort without
// case; every other byte, those from 0x80 up included, stands for itself.
// The stand-in's _strnicmp folds by the same rule.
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

// The predefined roots that a registry text may name.
constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kRootNames[] = {
    kLocalMachine, "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",
};
bool IsRootName(std::string_view name);

// Takes the first name off a key path ("Enum\SCSI" gives "Enum", leaving "SCSI").
std::string_view TakeName(std::string_view &path);

// A value of a key, as the text gives it or as set since.
struct Value {
    std::string name;
    std::uint32_t type = 0;
    Bytes data;
    bool given = false;    // by the text
    bool changed = false;  // set since the text gave it: written anew
};

// A section of a text: the path its [key] line gives, and its value lines.
struct Section {
    std::string_view path;
    std::string_view lines;
};

class Key;

// What is made after the text was read would take the run past the memory
// it may take.
class MemoryBoundPassed : public std::bad_alloc {};

// Where the keys of a registry live, freed flat: a text names hundreds of
// thousands, and a chain of them may be as deep as the text is long. What
// is made after the text was read takes of the memory that the text left
// of what a run may take.
struct KeyStore {
    std::deque<Key> keys;
    std::deque<std::string> names;  // of keys made after the text was read
    std::size_t memoryLeft = SIZE_MAX;
    void spend(std::size_t bytes);  // MemoryBoundPassed where too little is left
};

class Key {
public:
    Key(std::string_view name, Key *parent, KeyStore &store) : name_(name), parent_(parent), store_(&store) {}
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    std::string_view name() const { return name_; }
    // From its root, names joined with backslashes.
    std::string path() const;
    // Whether a value was set in this key or below it.
    bool changedBelow() const { return changedBelow_; }

    Key *findSubkey(std::string_view name) const;
    Key &subkey(std::string_view name);  // found, or made
    std::size_t subkeyCount() const { return subkeys_.size(); }
    Key *subkeyAt(std::size_t index) const;  // in enumeration order

    std::optional<Value> findValue(std::string_view name) const;
    std::size_t valueCount() const { return entries().size(); }
    std::optional<Value> valueAt(std::size_t index) const;  // in enumeration order
    // Stores type and data; a new value takes the name given, an existing one
    // keeps its own. Marks the key and those above it changed.
    void setValue(std::string_view name, std::uint32_t type, Bytes data);
    // The same, unless every line that gives the value gives this type and
    // data already, so that a write that changes nothing leaves the text
    // alone. Returns whether it stored them.
    bool update(std::string_view name, std::uint32_t type, Bytes data);
    // Whether a value of this key was set.
    bool valuesChanged() const { return valuesChanged_; }

    // The memory a key takes at its worst, with its place in its parent's
    // list; a value of a name of that size, in its key's list, which holds
    // its old and new room at once as it is sorted or grows by one; and the
    // type and data of a value set since. A text counts them before it
    // builds them, the last once for each key that has values, as a run
    // sets one in each instance of the drive.
    static std::size_t MemoryOfKey();
    static std::size_t MemoryOfValue(std::size_t nameSize, bool escaped);
    static std::size_t MemoryOfSet();

    // The key's sections in the text, in its order.
    struct Sections {
        const Section *first, *last;
        const Section *begin() const { return first; }
        const Section *end() const { return last; }
        bool empty() const { return first == last; }
    };
    Sections sections() const { return {sections_, sections_ + sectionCount_}; }

private:
    friend class Registry;  // builds the keys of a text

    // A value in enumeration order: its name as first given, where the
    // text gives its type and data last, and what was set since. Its data
    // is read from the text when asked for, so that a key of many values
    // takes little more memory than their names.
    struct Set {
        std::uint32_t type;
        Bytes data;
    };
    struct Entry {
        std::string_view name;            // in the text, or in the key's own names
        const char *lastGiven = nullptr;  // the first of those lines; null for a value the text has not
        std::unique_ptr<Set> set;
    };
    struct Values {
        std::vector<Entry> entries;
        // Names not read as the text spells them: spelled with escapes, or
        // of values new since. A list that takes no memory while empty, as
        // most keys' is.
        std::forward_list<std::string> ownNames;
    };

    std::vector<Key *>::const_iterator subkeyPlace(std::string_view name) const;
    // Sorted by name, made from the sections when first asked for.
    std::vector<Entry> &entries() const;
    std::vector<Entry>::iterator entryPlace(std::string_view name) const;
    Value valueOf(const Entry &entry) const;

    std::string_view name_;  // in the text, or in the registry's names
    Key *parent_;
    KeyStore *store_;
    std::vector<Key *> subkeys_;  // sorted by name
    const Section *sections_ = nullptr;  // in the registry's list, which holds a key's sections together
    std::size_t sectionCount_ = 0;
    mutable std::unique_ptr<Values> values_;
    bool valuesChanged_ = false;
    bool changedBelow_ = false;
};

// The registry's top: the predefined roots, each a tree of keys.
class Registry {
public:
    Registry();
    // The keys a text's sections give, each spelled as the first line that
    // names it; what is made since may take memoryLeft. The text must
    // outlive them.
    Registry(std::vector<Section> sections, std::size_t memoryLeft);

    Key *findRoot(std::string_view name) const { return top_->findSubkey(name); }
    Key &root(std::string_view name) { return top_->subkey(name); }  // found, or made
    std::size_t rootCount() const { return top_->subkeyCount(); }
    Key *rootAt(std::size_t index) const { return top_->subkeyAt(index); }  // by name
    // A key by its whole path, "HKEY_LOCAL_MACHINE\Enum"; null where a name is missing.
    Key *find(std::string_view path) const;

private:
    std::unique_ptr<KeyStore> store_;  // where it is, the keys stay when the registry moves
    std::vector<Section> sections_;    // sorted by path
    Key *top_;                      // nameless; its subkeys are the roots
};

}  // namespace host

#endif

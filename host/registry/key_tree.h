// The key tree of the host build: keys holding typed values, with the name
// rules of the Windows registry (ASCII case ignored; enumeration sorted by
// name with ASCII letters folded to lower case). It is built from a text
// section by section, in the text's order: a key holds where its sections'
// value lines stand, lists its values by name when they are first asked
// for, and reads each from its lines when asked for it. All it holds is
// taken from the registry's memory budget.
#ifndef PELLIKOR_HOST_KEY_TREE_H
#define PELLIKOR_HOST_KEY_TREE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <forward_list>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_budget.h"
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

// Orders names as Windows enumerates them: bytes compared unsigned, ASCII
// letters folded to lower case.
struct FoldedLess {
    bool operator()(std::string_view a, std::string_view b) const
    {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i)
            if (FoldAscii(a[i]) != FoldAscii(b[i]))
                return FoldAscii(a[i]) < FoldAscii(b[i]);
        return a.size() < b.size();
    }
};

// The predefined roots that a registry text may name.
constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kRootNames[] = {
    kLocalMachine, "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",
};
bool IsRootName(std::string_view name);

// Takes the first name off a key path ("Enum\SCSI" gives "Enum", leaving "SCSI").
std::string_view TakeName(std::string_view &path);

// A value of a key, as the text gives it or as set since, copied from the
// registry's memory: it must not outlive the registry.
struct Value {
    std::pmr::string name;
    std::uint32_t type = 0;
    Bytes data;
    bool changed = false;  // set since the text was read: written anew
};

class Key {
public:
    // name: in the text, which must outlive the key; built: where its
    // lists are kept.
    Key(std::string_view name, Key *parent, Arena *built) : name_(name), parent_(parent), sections_(built) {}
    ~Key();
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    std::string_view name() const { return name_; }
    // From its root, names joined with backslashes.
    std::string path() const;

    Key *findSubkey(std::string_view name) const;
    std::size_t subkeyCount() const { return subkeyCount_; }
    Key *subkeyAt(std::size_t index) const;  // in enumeration order

    // A value in enumeration order: its name as first given, where the
    // text gives its type and data last, and what was set since. Its data
    // is read from the text when asked for, so that a key of many values
    // takes little more memory than their names.
    struct Set {
        std::uint32_t type;
        std::pmr::string data;
    };
    struct Entry {
        std::string_view name;            // in the text, or in the list's own names
        const char *lastGiven = nullptr;  // the first of those lines; null for a value the text has not
        Set *set = nullptr;               // what was set since the text was read
    };
    // In enumeration order, made from the sections when first asked for.
    const std::pmr::vector<Entry> &entries() const { return values().entries; }
    const Entry *entry(std::string_view name) const;  // null where there is none

    std::optional<Value> findValue(std::string_view name) const;
    std::size_t valueCount() const { return entries().size(); }
    std::optional<Value> valueAt(std::size_t index) const;  // in enumeration order
    // Stores type and data; a new value takes the name given, an existing one
    // keeps its own. Refused, storing nothing, where the key has no lines
    // that a value could join (the text names it only within a longer
    // path): the text is written with each key's values where its sections
    // stand. Returns whether it stored them.
    bool setValue(std::string_view name, std::uint32_t type, std::string_view data);
    // The same, unless every line that gives the value gives this type and
    // data already, so that a write that changes nothing leaves the text
    // alone.
    enum class Update { kAlreadySo, kStored, kRefused };
    Update update(std::string_view name, std::uint32_t type, std::string_view data);
    // Whether a value of this key was set.
    bool valuesChanged() const { return valuesChanged_; }

    // The value lines of the key's sections, in the text's order.
    const std::pmr::vector<std::string_view> &sections() const { return sections_; }

private:
    friend class Registry;  // builds the keys of a text

    struct Values {
        explicit Values(std::pmr::memory_resource *memory) : entries(memory), ownNames(memory), sets(memory) {}
        std::pmr::vector<Entry> entries;  // sorted by name
        // Names not read as the text spells them: spelled with escapes, or
        // of values new since.
        std::pmr::forward_list<std::pmr::string> ownNames;
        std::pmr::forward_list<Set> sets;
    };

    // What its values take, given back as they go.
    MemoryBudget *memory() const { return &static_cast<Arena *>(sections_.get_allocator().resource())->budget(); }
    Values &values() const;
    std::pmr::vector<Entry>::iterator entryPlace(std::string_view name) const;
    Value valueOf(const Entry &entry) const;

    std::string_view name_;
    Key *parent_;
    // While the text is read, the subkeys are chained, the last made first,
    // each to the one made before it: a list grown as they come would leave
    // its old copies behind, touched and counted. Once the text is read,
    // they are listed in a block of their own, sorted by name.
    Key *lastMade_ = nullptr, *madeBefore_ = nullptr;
    Key **subkeys_ = nullptr;
    std::size_t subkeyCount_ = 0;
    std::pmr::vector<std::string_view> sections_;
    mutable Values *values_ = nullptr;
    bool valuesChanged_ = false;
};

// The registry's top: the predefined roots, each a tree of keys, the text
// they are read from, and the memory they all take, from one budget.
class Registry {
public:
    // Room for a text of textSize bytes, not yet filled, from the memory the
    // whole may take.
    Registry(std::size_t textSize, std::size_t memoryAllowed);
    ~Registry();
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    // What it hands out, and what it writes, take memory from it too.
    MemoryBudget &memory() const { return memory_; }
    // Room for n bytes of the text from `from` on, counted as the run's
    // before they are read into; throws MemoryBoundPassed.
    char *textRoom(std::size_t from, std::size_t n);
    std::string_view text() const { return std::string_view(text_, textSize_); }
    // How the text's lines end, as its header line ends; CR LF where it has none.
    std::string_view lineEnd() const { return lineEnd_; }
    void setLineEnd(std::string_view inText) { lineEnd_ = inText; }

    Key *findRoot(std::string_view name) const { return top_->findSubkey(name); }
    std::size_t rootCount() const { return top_->subkeyCount(); }
    Key *rootAt(std::size_t index) const { return top_->subkeyAt(index); }  // by name
    // A key by its whole path, "HKEY_LOCAL_MACHINE\Enum"; null where a name is missing.
    Key *find(std::string_view path) const;
    // Every key, in the order the text first names them.
    const std::pmr::deque<Key> &keys() const { return keys_; }

    // Building, as a text is read: the key of a section's path, found or
    // made, each key spelled as the first line that names it; the section's
    // value lines; and the end of the text, which lists each key's subkeys
    // in order by name. Each may throw std::bad_alloc, or MemoryBoundPassed.
    // A key's subkeys are found and enumerated only once textRead() has
    // returned: a registry whose reading failed is not looked into.
    Key &sectionKey(std::string_view path);
    void addSection(Key &key, std::string_view lines);
    void textRead();

private:
    Key &subkeyFoundOrMade(Key &parent, std::string_view name);
    Key &make(Key &parent, std::string_view name);
    // While the text is read, the subkeys of keys of many are found by
    // parent and name in one table: open addressing in a single block,
    // which is given back whole once the text is read.
    struct Indexed {
        std::uint64_t hash = 0;  // kept, so that a key is looked into only where its hash is the one sought
        Key *key = nullptr;
    };
    struct HashKey {
        HashKey();  // drawn anew
        std::uint64_t words[2];
    };
    std::uint64_t Hash(const Key *parent, std::string_view name) const;
    // Where parent's subkey of that name is, or the empty place it would take.
    Indexed &indexPlace(std::uint64_t hash, const Key *parent, std::string_view name);
    void put(std::uint64_t hash, Key &key);
    bool makeRoom();

    mutable MemoryBudget memory_;  // first made, last freed
    Arena built_{memory_};  // the keys and their lists
    std::size_t textSize_;
    char *text_ = nullptr;  // the keys view into it
    std::size_t textCounted_ = 0;  // of its bytes, those counted: read or being read
    std::string_view lineEnd_ = "\r\n";  // in the text, where it has one
    std::pmr::deque<Key> keys_;  // freed flat: a chain of keys may be as deep as the text is long
    Key *top_;                   // nameless; its subkeys are the roots
    std::pmr::vector<Indexed> index_;  // a power of two places, at most half of them taken
    std::size_t indexed_ = 0;
    HashKey hashKey_;
    std::pmr::vector<Key *> trail_;  // the keys of the last section's path, root first
};

}  // namespace host

#endif

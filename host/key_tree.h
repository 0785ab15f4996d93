// The key tree of the host build: keys holding typed values, with the name
// rules of the Windows registry (ASCII case ignored; enumeration sorted by
// name with ASCII letters folded to lower case). It reads no text itself: a
// key's subkeys and values come from its source when first asked for.
#ifndef PELLIKOR_HOST_KEY_TREE_H
#define PELLIKOR_HOST_KEY_TREE_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "large_array.h"

namespace host {

// Short data, the usual case, is held without an allocation of its own.
using Bytes = std::basic_string<unsigned char>;

// ASCII letters to lower case, as the registry compares names; other bytes as they are.
inline unsigned char FoldChar(char c)
{
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

bool SameName(std::string_view a, std::string_view b);

// Orders names as Windows enumerates them: bytes compared unsigned, with
// ASCII letters folded to lower case.
struct FoldedLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

struct FoldedHash {
    std::size_t operator()(std::string_view name) const;
};
struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }
};

struct Value {
    std::string name;
    std::uint32_t type = 0;
    Bytes data;
    // Whether every place its source gives it gave this type and data: a
    // file may give one value more than once, and the last one counts.
    bool sourceAgrees = true;
    bool fromSource = false;  // given by the source, not added since
    bool rewritten = false;   // set since it was read
};

class Key;

// Where the keys of a registry come from: it fills a key's subkeys and
// values when they are first asked for, as most keys of a large registry
// never are. Each key holds a range that its source gave it; the tree knows
// nothing else of it.
class KeySource {
public:
    struct Range {
        std::uint32_t first = 0, end = 0;
    };
    virtual ~KeySource() = default;
    // Adds the key's subkeys with Key::addSourceSubkey, in the order they
    // enumerate.
    virtual void readSubkeys(Key &key) = 0;
    // Adds the key's values with Key::readValue.
    virtual void readValues(Key &key) = 0;
};

class Key {
public:
    Key(std::string name, Key *parent, KeySource *source = nullptr, KeySource::Range range = {});
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    const std::string &name() const { return name_; }
    const Key *parent() const { return parent_; }
    KeySource::Range sourceRange() const { return range_; }
    // Whether a value was set in this key or below it since it was read.
    bool changedBelow() const { return changedBelow_; }

    Key *findSubkey(std::string_view name) const;
    Key &subkey(std::string_view name);  // found, or created
    // Enumeration by index, in constant time per call. The name stays valid
    // while the registry lives.
    std::optional<std::string_view> subkeyName(std::size_t index) const;
    std::size_t subkeyCount() const;
    // The subkeys asked for by name since the key was read, by name; only
    // these can have changed.
    template <typename Visit>
    void forEachOpenedSubkey(Visit visit) const
    {
        std::vector<const Key *> opened;
        for (const auto &[name, key] : opened_)
            opened.push_back(key.get());
        std::sort(opened.begin(), opened.end(),
                  [](const Key *a, const Key *b) { return FoldedLess()(a->name(), b->name()); });
        for (const Key *key : opened)
            visit(*key);
    }

    Value *findValue(std::string_view name);
    const Value *findValue(std::string_view name) const;
    // Enumeration by index, sorted by name.
    const Value *valueAt(std::size_t index) const;
    // In the order the source gave them, then the order they were added.
    const Value *valueInOrderAdded(std::size_t index) const;
    std::size_t valueCount() const;

    // Stores type and data; a new value takes the name given, an existing one
    // keeps its own. Marks the key and those above it changed.
    Value &setValue(std::string_view name, std::uint32_t type, Bytes data);
    // The same, unless the value already holds type and data wherever its
    // source gives it, so that a write that changes nothing leaves the source
    // alone. Returns whether it stored them.
    bool update(std::string_view name, std::uint32_t type, Bytes data);

    // For the source: a subkey whose own subkeys and values it gives when
    // asked, its name held by the source while the registry lives.
    void addSourceSubkey(std::string_view name, KeySource::Range range);
    void reserveSubkeys(std::size_t count) { subkeys_.reserve(count); }
    // For the source: a value it gives; given again, the last one counts.
    Value &readValue(std::string_view name, std::uint32_t type, Bytes data);

private:
    struct Subkey {
        std::string_view name;
        KeySource::Range range;
    };
    // In the order they were added, found by name through a short list or,
    // past a few, a hash; sorted only when enumerated. A key holds a handful
    // of values, and this keeps them together in memory.
    struct Values {
        std::deque<Value> added;
        std::unordered_map<std::string_view, Value *, FoldedHash, FoldedEqual> byName;  // when many
        std::vector<const Value *> sorted;  // rebuilt when stale
    };

    void readSubkeys() const;
    void readValues() const;
    // Where a subkey of this name stands, or would.
    LargeArray<Subkey>::iterator subkeyPlace(std::string_view name) const;
    const Subkey *findSubkeyEntry(std::string_view name) const;
    Value &addValue(std::string_view name) const;
    Value *findValueIn(std::string_view name) const;  // among the values read so far
    const std::vector<const Value *> &sortedValues() const;

    std::string name_;
    Key *parent_;
    KeySource *source_;
    KeySource::Range range_;
    // Sorted by name: a source gives thousands of subkeys to some keys, and
    // holds their names itself. Each is made a key when first asked for.
    mutable LargeArray<Subkey> subkeys_;
    mutable std::unordered_map<std::string_view, std::unique_ptr<Key>, FoldedHash, FoldedEqual> opened_;
    // Where the last subkey found by name stands: programs mostly open
    // subkeys in the order they enumerate them.
    mutable std::size_t lastFound_ = 0;
    mutable std::unique_ptr<Values> values_;
    mutable bool subkeysRead_;
    mutable bool valuesRead_;
    bool changedBelow_ = false;
};

// The registry's top: the predefined roots, each a tree of keys, and the
// source they come from, which the registry keeps alive.
class Registry {
public:
    Key *findRoot(std::string_view name) const;
    Key &root(std::string_view name);  // found, or created
    // By name, as Windows enumerates them.
    const Key *rootAt(std::size_t index) const;
    // For the source: a root whose subkeys and values it gives when asked.
    Key &addSourceRoot(std::string_view name, KeySource::Range range);

    KeySource *source() const { return source_.get(); }
    void setSource(std::unique_ptr<KeySource> source) { source_ = std::move(source); }

private:
    Key &addRoot(std::unique_ptr<Key> key);

    std::unique_ptr<KeySource> source_;
    std::map<std::string_view, std::unique_ptr<Key>, FoldedLess> roots_;
};

}  // namespace host

#endif

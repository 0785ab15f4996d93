// The key tree of the host build: keys holding typed values, with the name
// rules of the Windows registry (ASCII case ignored; enumeration sorted by
// name with ASCII letters folded to lower case). A key read from a text
// holds where its sections stand there and builds its values from their
// lines when they are first asked for; each value knows the lines that give
// it, so that a save rewrites those and nothing else.
#ifndef PELLIKOR_HOST_KEY_TREE_H
#define PELLIKOR_HOST_KEY_TREE_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "regedit4_values.h"

namespace host {

// The predefined roots that a registry text may name.
constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kRootNames[] = {
    kLocalMachine, "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT", "HKEY_USERS", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",
};
bool IsRootName(std::string_view name);

// Takes the first name off a key path ("Enum\SCSI" gives "Enum", leaving "SCSI").
std::string_view TakeName(std::string_view &path);

struct Value {
    std::string name;
    std::uint32_t type = 0;
    Bytes data;
    // Where the text gives it, in the text's order: each from its first line
    // through the last that continues it, line ends included.
    std::vector<std::string_view> lines;
    bool linesAgree = true;  // every one of them gives this type and data
    bool changed = false;    // set since the text gave it: written anew
};

class Key;

// Where the keys of a registry live, all in one store: a text names
// hundreds of thousands of them, and one allocation each would cost more
// than reading them.
class KeyStore {
public:
    // A key named in a text: its name stays there while the key lives.
    Key &make(std::string_view name, Key *parent);
    // A key the program makes: its name is kept here.
    Key &makeNamed(std::string_view name, Key *parent);

private:
    std::deque<Key> keys_;
    std::deque<std::string> names_;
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
    // A key below this one by its path from here, "A\B"; null where a name is missing.
    Key *findPath(std::string_view path) const;
    Key &subkey(std::string_view name);  // found, or made
    std::size_t subkeyCount() const { return subkeys_.size(); }
    Key *subkeyAt(std::size_t index) const;  // in enumeration order

    const Value *findValue(std::string_view name) const;
    std::size_t valueCount() const { return values().size(); }
    const Value *valueAt(std::size_t index) const;  // in enumeration order
    // Stores type and data; a new value takes the name given, an existing one
    // keeps its own. Marks the key and those above it changed.
    void setValue(std::string_view name, std::uint32_t type, Bytes data);
    // The same, unless every line that gives the value gives this type and
    // data already, so that a write that changes nothing leaves the text
    // alone. Returns whether it stored them.
    bool update(std::string_view name, std::uint32_t type, Bytes data);

    // For the text: the subkey of this name, found or made with its name
    // viewed in the text; subkeys come mostly in order.
    Key &subkeyNamedIn(std::string_view name);
    // For the text: the value lines of one of the key's sections.
    void addSection(std::string_view lines) { sections_.push_back(lines); }
    const std::vector<std::string_view> &sections() const { return sections_; }

private:
    // Where a subkey of this name stands, or would.
    std::vector<Key *>::const_iterator subkeyPlace(std::string_view name) const;
    Key &findOrMake(std::string_view name, bool namedInText);
    // Sorted by name, built from the sections when first asked for.
    std::vector<Value> &values() const;
    std::vector<Value>::iterator valuePlace(std::string_view name) const;

    std::string_view name_;
    Key *parent_;
    KeyStore *store_;
    std::vector<Key *> subkeys_;  // sorted by name
    std::vector<std::string_view> sections_;
    mutable std::unique_ptr<std::vector<Value>> values_;
    bool changedBelow_ = false;
};

// The registry's top: the predefined roots, each a tree of keys.
class Registry {
public:
    Registry() : store_(std::make_unique<KeyStore>()), top_(&store_->make("", nullptr)) {}

    Key *findRoot(std::string_view name) const { return top_->findSubkey(name); }
    Key &root(std::string_view name) { return top_->subkey(name); }  // found, or made
    std::size_t rootCount() const { return top_->subkeyCount(); }
    Key *rootAt(std::size_t index) const { return top_->subkeyAt(index); }  // by name
    // A key by its whole path, "HKEY_LOCAL_MACHINE\Enum"; null where absent.
    Key *find(std::string_view path) const { return top_->findPath(path); }
    // For the text: the roots as it names them.
    Key &top() { return *top_; }

private:
    std::unique_ptr<KeyStore> store_;  // where it is, the keys stay when the registry moves
    Key *top_;                         // nameless; its subkeys are the roots
};

}  // namespace host

#endif

// The key tree of the host build: keys holding typed values, with the name
// rules of the Windows registry (ASCII case ignored; enumeration sorted by
// name with ASCII letters folded to lower case). It reads no text itself:
// the REGEDIT4 text fills it, with where each section and value stands.
#ifndef PELLIKOR_HOST_KEY_TREE_H
#define PELLIKOR_HOST_KEY_TREE_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host {

// Short data, the usual case, is held without an allocation of its own.
using Bytes = std::basic_string<unsigned char>;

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
    // Whether every line of its file that gives it gave this type and data:
    // a file may give one value more than once, and the last one counts.
    bool linesAgree = true;
    // Set since it was read: each line that gives it is written anew.
    bool rewritten = false;
};

// Where a file gives a value: the comments and blank lines before it and its
// own lines, both pointing into the file's text, which the registry keeps.
// A value that never came from a file has one such place, with no text.
struct ValueLines {
    Value *value;
    std::string_view leadingText;
    std::string_view sourceText;
    std::string spelling;  // the name as these lines give it, when not as the value has it
};

class Key;

// Reads the values that a key's source gives into the key. The tree calls it
// when the key's values are first asked for, and knows nothing of the source.
using ValueReader = void (*)(std::string_view source, Key &key);

class Key {
public:
    explicit Key(std::string name, Key *parent = nullptr) : name_(std::move(name)), parent_(parent) {}

    const std::string &name() const { return name_; }
    // Whether a value was set in this key or below it since it was read.
    bool changedBelow() const { return changedBelow_; }

    Key *findSubkey(std::string_view name) const;
    Key &subkey(std::string_view name);  // found, or created
    // Enumeration by index: constant time per call once the order is built.
    const Key *subkeyAt(std::size_t index) const;
    std::size_t subkeyCount() const { return subkeys_ ? subkeys_->byName.size() : 0; }

    // Values are read from the file's text when first asked for: most keys
    // of a large registry are never looked at. Until then the key keeps the
    // value lines of each section of the file that gives it.
    void addSection();
    void setSectionLines(std::string_view lines, ValueReader reader);  // of the last section, not yet read
    std::size_t sectionCount() const { return sectionCount_; }
    bool valuesRead() const { return read_; }
    std::string_view sectionLines(std::size_t section) const { return sectionAt(section).lines; }
    // The value lines of a section, as indices into valueLines(); reads them.
    std::pair<std::size_t, std::size_t> sectionValues(std::size_t section) const;

    Value *findValue(std::string_view name);
    const Value *findValue(std::string_view name) const;
    // Stores type and data; a new value takes the name given, an existing one
    // keeps its own. Marks the key and those above it changed.
    Value &setValue(std::string_view name, std::uint32_t type, Bytes data);
    // The same, unless the value already holds type and data wherever it is
    // given, so that a write that changes nothing leaves the source alone.
    // Returns whether it stored them.
    bool update(std::string_view name, std::uint32_t type, Bytes data);
    // Stores what a line of the key's file gives, with where it gives it.
    void readValue(std::string_view name, std::uint32_t type, Bytes data, std::string_view leadingText,
                   std::string_view sourceText);
    const Value *valueAt(std::size_t index) const;
    std::size_t valueCount() const;

    // Where the values are given, in the order of the key's sections.
    const std::vector<ValueLines> &valueLines() const;

private:
    struct SectionText {
        std::string_view lines;
        std::size_t first;
        std::size_t end;  // npos: to the last value line
    };
    void readValues() const;
    SectionText &sectionAt(std::size_t section) const { return section == 0 ? firstSection_ : moreSections_[section - 1]; }
    Value &addValue(std::string_view name) const;
    Value *findValueIn(std::string_view name) const;  // among the values read so far
    std::size_t lineCount() const;
    const std::vector<const Value *> &sortedValues() const;

    // Kept apart, and made only when needed: most keys of a large registry
    // are leaves whose values are never read.
    struct Subkeys {
        // Keyed by views of the names the keys hold themselves.
        std::unordered_map<std::string_view, std::unique_ptr<Key>, FoldedHash, FoldedEqual> byName;
        std::vector<const Key *> added;  // in the order they were added
        std::vector<const Key *> sorted;  // rebuilt when stale
    };
    // In the order they were added, found by name through a short list or,
    // past a few, a hash; sorted only when enumerated. A key holds a handful
    // of values, and this keeps them together in memory.
    struct Values {
        std::deque<Value> added;
        std::unordered_map<std::string_view, Value *, FoldedHash, FoldedEqual> byName;  // when many
        std::vector<const Value *> sorted;  // rebuilt when stale
        std::vector<ValueLines> lines;
    };

    std::string name_;
    Key *parent_;
    ValueReader reader_ = nullptr;
    mutable std::unique_ptr<Subkeys> subkeys_;
    mutable std::unique_ptr<Values> values_;
    mutable SectionText firstSection_{};
    mutable std::vector<SectionText> moreSections_;
    std::uint32_t sectionCount_ = 0;
    mutable bool read_ = true;
    bool changedBelow_ = false;
};

// What the source of a registry keeps of it, to write it back as it was:
// the tree holds it for the source, and knows nothing of what it is.
class RegistrySource {
public:
    virtual ~RegistrySource() = default;
};

// The registry's top: the predefined roots, each a tree of keys.
class Registry {
public:
    Key *findRoot(std::string_view name) const;
    Key &root(std::string_view name);  // found, or created
    // By name, as Windows enumerates them.
    const Key *rootAt(std::size_t index) const;

    RegistrySource *source() const { return source_.get(); }
    void setSource(std::unique_ptr<RegistrySource> source) { source_ = std::move(source); }

private:
    std::map<std::string_view, std::unique_ptr<Key>, FoldedLess> roots_;
    std::unique_ptr<RegistrySource> source_;
};

}  // namespace host

#endif

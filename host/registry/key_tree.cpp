#include "key_tree.h"

#include <algorithm>


namespace host {

// Each block on the heap takes 16 bytes more, for the heap's own header.
constexpr std::size_t kHeapHeader = 16;

bool IsRootName(std::string_view name)
{
    for (std::string_view root : kRootNames)
        if (SameName(name, root))
            return true;
    return false;
}

std::string_view TakeName(std::string_view &path)
{
    const std::size_t slash = path.find('\\');
    const std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    return name;
}

std::string Key::path() const
{
    std::vector<std::string_view> names;
    for (const Key *key = this; key->parent_; key = key->parent_)
        names.push_back(key->name_);
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        path.append(path.empty() ? "" : "\\").append(*name);
    return path;
}

std::vector<Key *>::const_iterator Key::subkeyPlace(std::string_view name) const
{
    return std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                            [](const Key *key, std::string_view n) { return FoldedLess()(key->name_, n); });
}

Key *Key::findSubkey(std::string_view name) const
{
    auto at = subkeyPlace(name);
    return at != subkeys_.end() && SameName((*at)->name_, name) ? *at : nullptr;
}

Key *Key::subkeyAt(std::size_t index) const
{
    return index < subkeys_.size() ? subkeys_[index] : nullptr;
}

void KeyStore::spend(std::size_t bytes)
{
    if (bytes > memoryLeft)
        throw MemoryBoundPassed();
    memoryLeft -= bytes;
}

Key &Key::subkey(std::string_view name)
{
    auto at = subkeyPlace(name);
    if (at != subkeys_.end() && SameName((*at)->name_, name))
        return **at;
    store_->spend(MemoryOfKey() + sizeof(std::string) + kHeapHeader + name.size());  // with its name
    Key &made = store_->keys.emplace_back(store_->names.emplace_back(name), this, *store_);
    subkeys_.insert(at, &made);
    return made;
}

std::size_t Key::MemoryOfKey()
{
    // The key, its place in the parent's list as that list grows, the
    // smallest block of its subkeys' list when it has one, and its values'
    // lists, made when they are first asked for.
    return sizeof(Key) + 3 * sizeof(Key *) + 32 + sizeof(Values) + kHeapHeader;
}

std::size_t Key::MemoryOfSet()
{
    return sizeof(Set) + kHeapHeader;
}

std::size_t Key::MemoryOfValue(std::size_t nameSize, bool escaped)
{
    // A name spelled with escapes is kept unescaped in a node of its own,
    // one of 16 bytes or more on the heap too with its terminator, rounded up.
    if (!escaped)
        return 2 * sizeof(Entry);  // its name is viewed in the text
    const std::size_t node = sizeof(std::string) + sizeof(void *) + kHeapHeader;
    return 2 * sizeof(Entry) + node + (nameSize < 16 ? 0 : nameSize + 32);
}

// A value given more than once is one value: named as first given, with the
// type and data given last, as an import would leave it.
std::vector<Key::Entry> &Key::entries() const
{
    if (values_)
        return values_->entries;
    auto made = std::make_unique<Values>();
    std::vector<Entry> &all = made->entries;
    std::size_t count = 0;  // made to measure: a key may hold hundreds of thousands
    for (const Section &section : sections())
        ForEachValue(section.lines, [&count](const ValueReader &, std::string_view) { ++count; });
    all.reserve(count);
    for (const Section &section : sections())
        ForEachValue(section.lines, [&made, &all](const ValueReader &reader, std::string_view given) {
            // Most names read as the text spells them between their quotes.
            std::string_view name = given.substr(given.find('"') + 1, reader.name.size());
            if (name != reader.name)
                name = made->ownNames.emplace_front(reader.name);
            all.push_back(Entry{name, given.data(), nullptr});
        });
    std::stable_sort(all.begin(), all.end(), [](const Entry &a, const Entry &b) { return FoldedLess()(a.name, b.name); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (kept > 0 && SameName(all[kept - 1].name, all[i].name))
            all[kept - 1].lastGiven = all[i].lastGiven;
        else if (kept++ != i)
            all[kept - 1] = std::move(all[i]);
    }
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
    values_ = std::move(made);
    return values_->entries;
}

std::vector<Key::Entry>::iterator Key::entryPlace(std::string_view name) const
{
    std::vector<Entry> &all = entries();
    return std::lower_bound(all.begin(), all.end(), name,
                            [](const Entry &entry, std::string_view n) { return FoldedLess()(entry.name, n); });
}

Value Key::valueOf(const Entry &entry) const
{
    if (entry.set)
        return Value{std::string(entry.name), entry.set->type, entry.set->data, entry.lastGiven != nullptr, true};
    // Read from where its last lines start to the end of the section that
    // holds them: the last of the key's sections, in the text's order, that
    // starts at or before them.
    auto after = [](const char *at, const Section &section) { return at < section.lines.data(); };
    const std::string_view lines = (std::upper_bound(sections().begin(), sections().end(), entry.lastGiven, after) - 1)->lines;
    ValueReader reader;
    ReadValue(lines.substr(static_cast<std::size_t>(entry.lastGiven - lines.data())), reader);
    return Value{std::string(entry.name), reader.type, std::move(reader.data), true, false};
}

std::optional<Value> Key::findValue(std::string_view name) const
{
    auto at = entryPlace(name);
    if (at == entries().end() || !SameName(at->name, name))
        return std::nullopt;
    return valueOf(*at);
}

std::optional<Value> Key::valueAt(std::size_t index) const
{
    if (index >= entries().size())
        return std::nullopt;
    return valueOf(entries()[index]);
}

void Key::setValue(std::string_view name, std::uint32_t type, Bytes data)
{
    auto at = entryPlace(name);
    const bool found = at != entries().end() && SameName(at->name, name);
    // Beyond the first value of the text set in the key, which the text
    // counted: its type and data, its data's own block where it is long,
    // and its place and name where it is new.
    const std::size_t longData = data.size() < 16 ? 0 : data.size() + 1 + kHeapHeader;
    store_->spend((found && !valuesChanged_ ? 0 : MemoryOfSet()) + longData +
                  (found ? 0 : MemoryOfValue(name.size(), true)));
    auto set = std::make_unique<Set>(Set{type, std::move(data)});
    if (!found) {
        // One more place, not twice as many: a new value is rare, a key's list may be long.
        const auto index = at - entries().begin();
        entries().reserve(entries().size() + 1);
        const std::string_view own = values_->ownNames.emplace_front(name);
        at = entries().insert(entries().begin() + index, Entry{own, nullptr, nullptr});
    }
    at->set = std::move(set);
    valuesChanged_ = true;
    for (Key *key = this; key && !key->changedBelow_; key = key->parent_)
        key->changedBelow_ = true;
}

bool Key::update(std::string_view name, std::uint32_t type, Bytes data)
{
    const std::optional<Value> existing = findValue(name);
    bool same = existing && existing->type == type && existing->data == data;
    // Where the text gives the value more than once, every line must agree.
    if (same && !existing->changed)
        for (const Section &section : sections())
            ForEachValue(section.lines, [&](const ValueReader &reader, std::string_view) {
                same = same && (!SameName(reader.name, name) || (reader.type == type && reader.data == data));
            });
    if (!same)
        setValue(name, type, std::move(data));
    return !same;
}

Registry::Registry() : store_(std::make_unique<KeyStore>()), top_(&store_->keys.emplace_back("", nullptr, *store_)) {}

// Sorted by path, the sections give each key's subkeys in order, one after
// the other, and the keys of each path but the last are those of the
// section before. Exports come sorted; other texts are sorted here first,
// sections of one key kept in the text's order.
Registry::Registry(std::vector<Section> sections, std::size_t memoryLeft) : Registry()
{
    store_->memoryLeft = memoryLeft;
    sections_ = std::move(sections);
    // A merge sort: its time has no worst case to fall into (a file in order
    // but for one key is one for a quicksort), and sections of one path keep
    // their order.
    auto before = [](const Section &a, const Section &b) { return PathLess()(a.path, b.path); };
    if (!std::is_sorted(sections_.begin(), sections_.end(), before))
        std::stable_sort(sections_.begin(), sections_.end(), before);
    for (const Section &section : sections_) {
        Key *key = top_;
        for (std::string_view rest = section.path; !rest.empty();) {
            const std::string_view name = TakeName(rest);
            Key *last = key->subkeys_.empty() ? nullptr : key->subkeys_.back();
            if (!last || !SameName(last->name_, name))
                last = key->subkeys_.emplace_back(&store_->keys.emplace_back(name, key, *store_));
            else if (name.data() < last->name_.data())  // named by an earlier line
                last->name_ = name;
            key = last;
        }
        if (key->sectionCount_++ == 0)
            key->sections_ = &section;
    }
}

Key *Registry::find(std::string_view path) const
{
    Key *key = top_->findSubkey(TakeName(path));
    while (key && !path.empty())
        key = key->findSubkey(TakeName(path));
    return key;
}

}  // namespace host

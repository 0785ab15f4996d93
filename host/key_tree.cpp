/*
 * Holds keys that fill themselves from a KeySource only when first asked, then keep local changes
 * on top. A key's subkeys are sorted entries whose names the source holds; an entry becomes a Key
 * in opened_ the first time it is found by name, and subkey() adds a new entry at its sorted
 * place. Values stay in the order they were added, found through a list or, past 16, a hash, with
 * a sorted view for enumeration. setValue and update mark changes up the parent chain, and
 * readValue records whether a file's repeated lines agree, which update uses to decide whether to
 * store.
 */
#include "key_tree.h"

#include <algorithm>

namespace host {

// Example: "Abc" against "abd" skips the fold at 0, which is equal anyway, passes 1, and at 2
// finds 'c' < 'd', so true; when one is a prefix of the other, the shorter sorts first.
bool FoldedLess::operator()(std::string_view a, std::string_view b) const
{
    // Names that sort near each other share long prefixes byte for byte:
    // skip those, and fold only where the bytes differ.
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        unsigned char ca = FoldChar(a[i]), cb = FoldChar(b[i]);
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

std::size_t FoldedHash::operator()(std::string_view name) const
{
    // FNV-1a over folded bytes, so names that SameName finds equal hash equally, as the maps with
    // FoldedEqual need.
    std::size_t hash = 14695981039346656037ull;
    for (char c : name)
        hash = (hash ^ FoldChar(c)) * 1099511628211ull;
    return hash;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    if (a == b)  // names are mostly spelled alike
        return true;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && FoldChar(a[i]) != FoldChar(b[i]))
            return false;
    return true;
}

// A key without a source counts as already read, so it never calls one.
Key::Key(std::string name, Key *parent, KeySource *source, KeySource::Range range)
    : name_(std::move(name)), parent_(parent), source_(source), range_(range), subkeysRead_(!source),
      valuesRead_(!source)
{
}

void Key::readSubkeys() const
{
    if (subkeysRead_)
        return;
    // Set before asking the source, so a source that calls back into this key does not start the
    // read again.
    subkeysRead_ = true;
    source_->readSubkeys(*const_cast<Key *>(this));
}

void Key::addSourceSubkey(std::string_view name, KeySource::Range range)
{
    // Appended unsorted: subkeyPlace's binary search relies on the source giving them in
    // enumeration order.
    subkeys_.push_back(Subkey{name, range});
}

LargeArray<Key::Subkey>::iterator Key::subkeyPlace(std::string_view name) const
{
    return std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                            [](const Subkey &a, std::string_view b) { return FoldedLess()(a.name, b); });
}

const Key::Subkey *Key::findSubkeyEntry(std::string_view name) const
{
    readSubkeys();
    // Tries the entry after the last one found, then that one again, before searching; for
    // example, with lastFound_ 4 it checks 5, then 4.
    for (std::size_t guess : {lastFound_ + 1, lastFound_})
        if (guess < subkeys_.size() && SameName(subkeys_[guess].name, name))
            return &subkeys_[lastFound_ = guess];
    auto it = subkeyPlace(name);
    if (it == subkeys_.end() || !SameName(it->name, name))
        return nullptr;
    lastFound_ = static_cast<std::size_t>(it - subkeys_.begin());
    return &*it;
}

Key *Key::findSubkey(std::string_view name) const
{
    const Subkey *subkey = findSubkeyEntry(name);
    if (!subkey)
        return nullptr;
    if (auto opened = opened_.find(subkey->name); opened != opened_.end())
        return opened->second.get();
    // The new key shares this key's source and reads its own subkeys and values through the
    // entry's range.
    auto key = std::make_unique<Key>(std::string(subkey->name), const_cast<Key *>(this), source_, subkey->range);
    return opened_.emplace(subkey->name, std::move(key)).first->second.get();
}

Key &Key::subkey(std::string_view name)
{
    if (Key *found = findSubkey(name))
        return *found;
    // Found failed, so the source's entries are already read and the new entry can go at its
    // sorted place.
    auto key = std::make_unique<Key>(std::string(name), this);
    // The key's own string backs both the map key and the entry; the unique_ptr keeps it in place.
    const std::string_view stored = key->name_;
    Key &added = *opened_.emplace(stored, std::move(key)).first->second;
    subkeys_.insert(subkeyPlace(stored), Subkey{stored, {}});
    return added;
}

std::optional<std::string_view> Key::subkeyName(std::size_t index) const
{
    readSubkeys();
    if (index >= subkeys_.size())
        return std::nullopt;
    return subkeys_[index].name;
}

std::size_t Key::subkeyCount() const
{
    readSubkeys();
    return subkeys_.size();
}

namespace {

// Past this many values a key finds them through a hash rather than a list.
constexpr std::size_t kListedValues = 16;

}  // namespace

void Key::readValues() const
{
    if (valuesRead_)
        return;
    valuesRead_ = true;
    source_->readValues(*const_cast<Key *>(this));
}

std::size_t Key::valueCount() const
{
    readValues();
    return values_ ? values_->added.size() : 0;
}

Value *Key::findValueIn(std::string_view name) const
{
    if (!values_)
        return nullptr;
    // A hash is kept only past kListedValues; at or below that, a linear scan with SameName is
    // used.
    if (values_->added.size() > kListedValues) {
        auto it = values_->byName.find(name);
        return it == values_->byName.end() ? nullptr : it->second;
    }
    for (Value &value : values_->added)
        if (SameName(value.name, name))
            return &value;
    return nullptr;
}

Value *Key::findValue(std::string_view name)
{
    readValues();
    return findValueIn(name);
}

const Value *Key::findValue(std::string_view name) const
{
    return const_cast<Key *>(this)->findValue(name);
}

Value &Key::addValue(std::string_view name) const
{
    if (!values_)
        values_ = std::make_unique<Values>();
    Value &added = values_->added.emplace_back();
    added.name = std::string(name);
    // At the 17th value, every earlier value is indexed. A deque's emplace_back keeps existing
    // elements in place, so the stored pointers stay valid.
    if (values_->added.size() == kListedValues + 1) {
        for (Value &value : values_->added)
            values_->byName.emplace(value.name, &value);
    } else if (values_->added.size() > kListedValues) {
        values_->byName.emplace(added.name, &added);
    }
    return added;
}

const std::vector<const Value *> &Key::sortedValues() const
{
    auto &sorted = values_->sorted;
    // Values are only added, never removed, so an equal count means the sorted view is current.
    if (sorted.size() != values_->added.size()) {
        sorted.clear();
        for (const Value &value : values_->added)
            sorted.push_back(&value);
        std::sort(sorted.begin(), sorted.end(),
                  [](const Value *a, const Value *b) { return FoldedLess()(a->name, b->name); });
    }
    return sorted;
}

Value &Key::setValue(std::string_view name, std::uint32_t type, Bytes data)
{
    Value *value = findValue(name);
    if (!value)
        value = &addValue(name);
    value->type = type;
    value->data = std::move(data);
    // Setting sourceAgrees lets a later update to the same data store nothing.
    value->sourceAgrees = true;
    value->rewritten = true;
    // Stops at the first key already marked, since every key above it was marked then too.
    for (Key *key = this; key && !key->changedBelow_; key = key->parent_)
        key->changedBelow_ = true;
    return *value;
}

bool Key::update(std::string_view name, std::uint32_t type, Bytes data)
{
    const Value *existing = findValue(name);
    if (existing && existing->sourceAgrees && existing->type == type && existing->data == data)
        return false;
    setValue(name, type, std::move(data));
    return true;
}

Value &Key::readValue(std::string_view name, std::uint32_t type, Bytes data)
{
    Value *value = findValueIn(name);
    if (!value)
        value = &addValue(name);
    else if (value->type != type || value->data != data)
        value->sourceAgrees = false;
    value->fromSource = true;
    value->type = type;
    value->data = std::move(data);
    return *value;
}

const Value *Key::valueAt(std::size_t index) const
{
    readValues();
    if (!values_)
        return nullptr;
    const auto &sorted = sortedValues();
    return index < sorted.size() ? sorted[index] : nullptr;
}

const Value *Key::valueInOrderAdded(std::size_t index) const
{
    readValues();
    return values_ && index < values_->added.size() ? &values_->added[index] : nullptr;
}

Key *Registry::findRoot(std::string_view name) const
{
    auto it = roots_.find(name);
    return it == roots_.end() ? nullptr : it->second.get();
}

const Key *Registry::rootAt(std::size_t index) const
{
    if (index >= roots_.size())
        return nullptr;
    // A walk through the map, linear in index.
    return std::next(roots_.begin(), static_cast<std::ptrdiff_t>(index))->second.get();
}

Key &Registry::root(std::string_view name)
{
    if (Key *found = findRoot(name))
        return *found;
    return addRoot(std::make_unique<Key>(std::string(name), nullptr));
}

Key &Registry::addSourceRoot(std::string_view name, KeySource::Range range)
{
    return addRoot(std::make_unique<Key>(std::string(name), nullptr, source_.get(), range));
}

Key &Registry::addRoot(std::unique_ptr<Key> key)
{
    const std::string_view name = key->name();
    // If a root of this name already exists, emplace returns it and drops the new key.
    return *roots_.emplace(name, std::move(key)).first->second;
}

}  // namespace host

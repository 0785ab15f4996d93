#include "key_tree.h"

#include <algorithm>

#include "folded_names.h"

namespace host {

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

Key &KeyStore::make(std::string_view name, Key *parent)
{
    return keys_.emplace_back(name, parent, *this);
}

Key &KeyStore::makeNamed(std::string_view name, Key *parent)
{
    return make(names_.emplace_back(name), parent);
}

std::string Key::path() const
{
    std::string path(name_);
    for (const Key *above = parent_; above && above->parent_; above = above->parent_)
        path = std::string(above->name_) + "\\" + path;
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

Key *Key::findPath(std::string_view path) const
{
    Key *key = findSubkey(TakeName(path));
    while (key && !path.empty())
        key = key->findSubkey(TakeName(path));
    return key;
}

Key *Key::subkeyAt(std::size_t index) const
{
    return index < subkeys_.size() ? subkeys_[index] : nullptr;
}

Key &Key::findOrMake(std::string_view name, bool namedInText)
{
    auto at = subkeyPlace(name);
    if (at != subkeys_.end() && SameName((*at)->name_, name))
        return **at;
    Key &made = namedInText ? store_->make(name, this) : store_->makeNamed(name, this);
    subkeys_.insert(at, &made);
    return made;
}

Key &Key::subkey(std::string_view name)
{
    return findOrMake(name, false);
}

Key &Key::subkeyNamedIn(std::string_view name)
{
    if (subkeys_.empty() || FoldedLess()(subkeys_.back()->name_, name))  // the usual case: in order
        return *subkeys_.emplace_back(&store_->make(name, this));
    return findOrMake(name, true);
}

namespace {

// Reads the values that a key's sections give, in the text's order.
std::vector<Value> ValuesGiven(const std::vector<std::string_view> &sections)
{
    std::vector<Value> given;
    ValueReader reader(ValueReader::kRead);
    for (std::string_view rest : sections) {
        while (!rest.empty()) {
            const char *start = rest.data();
            const std::string_view line = TrimBlanks(TakeLine(rest).content);
            if (IsTrivia(line))
                continue;
            // The text was checked whole when it was read: no line here is
            // bad, and none needs its number.
            for (bool more = reader.first(line, 0); more;)
                more = reader.more(TakeLine(rest).content, 0);
            Value &value = given.emplace_back();
            value.name = std::move(reader.name);
            value.type = reader.type;
            value.data = std::move(reader.data);
            value.lines.emplace_back(start, static_cast<std::size_t>(rest.data() - start));
        }
    }
    return given;
}

}  // namespace

// A value given more than once is one value: named as first given, with the
// type and data given last, as an import would leave it.
std::vector<Value> &Key::values() const
{
    if (values_)
        return *values_;
    std::vector<Value> given = ValuesGiven(sections_);
    std::stable_sort(given.begin(), given.end(),
                     [](const Value &a, const Value &b) { return FoldedLess()(a.name, b.name); });
    auto values = std::make_unique<std::vector<Value>>();
    for (Value &next : given) {
        if (values->empty() || !SameName(values->back().name, next.name)) {
            values->push_back(std::move(next));
            continue;
        }
        Value &value = values->back();
        value.linesAgree = value.linesAgree && value.type == next.type && value.data == next.data;
        value.type = next.type;
        value.data = std::move(next.data);
        value.lines.push_back(next.lines.front());
    }
    values_ = std::move(values);
    return *values_;
}

std::vector<Value>::iterator Key::valuePlace(std::string_view name) const
{
    std::vector<Value> &all = values();
    return std::lower_bound(all.begin(), all.end(), name,
                            [](const Value &value, std::string_view n) { return FoldedLess()(value.name, n); });
}

const Value *Key::findValue(std::string_view name) const
{
    auto at = valuePlace(name);
    return at != values().end() && SameName(at->name, name) ? &*at : nullptr;
}

const Value *Key::valueAt(std::size_t index) const
{
    return index < values().size() ? &values()[index] : nullptr;
}

void Key::setValue(std::string_view name, std::uint32_t type, Bytes data)
{
    auto at = valuePlace(name);
    if (at == values().end() || !SameName(at->name, name)) {
        at = values().emplace(at);
        at->name = std::string(name);
    }
    at->type = type;
    at->data = std::move(data);
    at->linesAgree = true;
    at->changed = true;
    for (Key *key = this; key && !key->changedBelow_; key = key->parent_)
        key->changedBelow_ = true;
}

bool Key::update(std::string_view name, std::uint32_t type, Bytes data)
{
    const Value *existing = findValue(name);
    if (existing && existing->linesAgree && existing->type == type && existing->data == data)
        return false;
    setValue(name, type, std::move(data));
    return true;
}

}  // namespace host

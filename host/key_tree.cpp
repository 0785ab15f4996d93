#include "key_tree.h"

#include <algorithm>

namespace host {

namespace {

unsigned char FoldChar(char c)
{
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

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
    std::size_t hash = 14695981039346656037ull;
    for (char c : name)
        hash = (hash ^ FoldChar(c)) * 1099511628211ull;
    return hash;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldChar(a[i]) != FoldChar(b[i]))
            return false;
    return true;
}

Key *Key::findSubkey(std::string_view name) const
{
    if (!subkeys_)
        return nullptr;
    auto it = subkeys_->byName.find(name);
    return it == subkeys_->byName.end() ? nullptr : it->second.get();
}

Key &Key::subkey(std::string_view name)
{
    if (Key *found = findSubkey(name))
        return *found;
    if (!subkeys_)
        subkeys_ = std::make_unique<Subkeys>();
    auto key = std::make_unique<Key>(std::string(name), this);
    Key &added = *key;
    subkeys_->added.push_back(key.get());
    subkeys_->byName.emplace(std::string_view(added.name_), std::move(key));
    return added;
}

const Key *Key::subkeyAt(std::size_t index) const
{
    if (!subkeys_)
        return nullptr;
    auto &sorted = subkeys_->sorted;
    if (sorted.size() != subkeys_->added.size()) {
        // Files mostly list keys in order already: then there is nothing to sort.
        auto byName = [](const Key *a, const Key *b) { return FoldedLess()(a->name(), b->name()); };
        sorted = subkeys_->added;
        if (!std::is_sorted(sorted.begin(), sorted.end(), byName))
            std::sort(sorted.begin(), sorted.end(), byName);
    }
    return index < sorted.size() ? sorted[index] : nullptr;
}

namespace {

// Past this many values a key finds them through a hash rather than a list.
constexpr std::size_t kListedValues = 16;

}  // namespace

std::size_t Key::lineCount() const
{
    return values_ ? values_->lines.size() : 0;
}

void Key::addSection()
{
    if (sectionCount_ > 0 && read_)
        sectionAt(sectionCount_ - 1).end = lineCount();
    SectionText section{{}, read_ ? lineCount() : 0, std::string::npos};
    if (sectionCount_ == 0)
        firstSection_ = section;
    else
        moreSections_.push_back(section);
    ++sectionCount_;
}

void Key::setSectionLines(std::string_view lines, ValueReader reader)
{
    sectionAt(sectionCount_ - 1).lines = lines;
    reader_ = reader;
    if (!lines.empty())
        read_ = false;
}

void Key::readValues() const
{
    if (read_)
        return;
    read_ = true;
    auto *self = const_cast<Key *>(this);
    for (std::size_t i = 0; i < sectionCount_; ++i) {
        sectionAt(i).first = lineCount();
        reader_(sectionAt(i).lines, *self);
        sectionAt(i).end = i + 1 < sectionCount_ ? lineCount() : std::string::npos;
    }
}

std::pair<std::size_t, std::size_t> Key::sectionValues(std::size_t section) const
{
    readValues();
    return {sectionAt(section).first, std::min(sectionAt(section).end, lineCount())};
}

const std::vector<ValueLines> &Key::valueLines() const
{
    static const std::vector<ValueLines> none;
    readValues();
    return values_ ? values_->lines : none;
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
    if (!value) {
        value = &addValue(name);
        values_->lines.push_back(ValueLines{value, {}, {}, {}});
    }
    value->type = type;
    value->data = std::move(data);
    value->linesAgree = true;
    value->rewritten = true;
    for (Key *key = this; key && !key->changedBelow_; key = key->parent_)
        key->changedBelow_ = true;
    return *value;
}

bool Key::update(std::string_view name, std::uint32_t type, Bytes data)
{
    const Value *existing = findValue(name);
    if (existing && existing->linesAgree && existing->type == type && existing->data == data)
        return false;
    setValue(name, type, std::move(data));
    return true;
}

void Key::readValue(std::string_view name, std::uint32_t type, Bytes data, std::string_view leadingText,
                    std::string_view sourceText)
{
    Value *value = findValueIn(name);
    std::string spelling;
    if (!value) {
        value = &addValue(name);
    } else {
        if (value->name != name)
            spelling = name;
        if (value->type != type || value->data != data)
            value->linesAgree = false;
    }
    value->type = type;
    value->data = std::move(data);
    values_->lines.push_back(ValueLines{value, leadingText, sourceText, std::move(spelling)});
}

const Value *Key::valueAt(std::size_t index) const
{
    readValues();
    if (!values_)
        return nullptr;
    const auto &sorted = sortedValues();
    return index < sorted.size() ? sorted[index] : nullptr;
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
    return std::next(roots_.begin(), static_cast<std::ptrdiff_t>(index))->second.get();
}

Key &Registry::root(std::string_view name)
{
    auto it = roots_.find(name);
    if (it == roots_.end()) {
        auto key = std::make_unique<Key>(std::string(name));
        std::string_view view = key->name();
        it = roots_.emplace(view, std::move(key)).first;
    }
    return *it->second;
}

}  // namespace host

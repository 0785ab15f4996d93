#include "key_tree.h"

#include <algorithm>
#include <sys/random.h>

namespace host {

bool IsRootName(std::string_view name)
{
    for (std::string_view root : kRootNames)
        if (SameName(name, root))
            return true;
    return false;
}

// Appends to a list of the keys': a long one, mapped on its own, grows by
// an eighth, not twice, as room asked for and never filled would be counted
// as held.
template <typename T>
void Append(std::pmr::vector<T> &list, T item)
{
    const std::size_t size = list.size(), doubled = 2 * size + 1, mapped = kMappedFrom / sizeof(T);
    if (size == list.capacity())
        list.reserve(doubled < mapped ? doubled : std::max(size + size / 8, mapped));
    list.push_back(item);
}

std::string_view TakeName(std::string_view &path)
{
    const std::size_t slash = path.find('\\');
    const std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    return name;
}

Key::~Key()
{
    if (subkeys_)
        std::pmr::polymorphic_allocator<Key *>(sections_.get_allocator().resource()).deallocate(subkeys_, subkeyCount_);
    if (values_) {
        std::pmr::polymorphic_allocator<Values> allocator(memory());
        values_->~Values();
        allocator.deallocate(values_, 1);
    }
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

Key *Key::findSubkey(std::string_view name) const
{
    Key **const end = subkeys_ + subkeyCount_;
    Key **at = std::lower_bound(subkeys_, end, name,
                                [](const Key *key, std::string_view n) { return FoldedLess()(key->name_, n); });
    return at != end && SameName((*at)->name_, name) ? *at : nullptr;
}

Key *Key::subkeyAt(std::size_t index) const
{
    return index < subkeyCount_ ? subkeys_[index] : nullptr;
}

// A value given more than once is one value: named as first given, with the
// type and data given last, as an import would leave it.
Key::Values &Key::values() const
{
    if (values_)
        return *values_;
    // Made whole before it is kept, so that a list cut short for want of
    // memory is never taken for the key's.
    std::pmr::polymorphic_allocator<Values> allocator(memory());
    Values *made = new (allocator.allocate(1)) Values(memory());
    try {
        std::pmr::vector<Entry> &all = made->entries;
        ValueReader reader(memory());
        // Counted first and made once: a list grown by doubling would ask
        // for up to twice the room it fills.
        std::size_t count = 0;
        for (std::string_view lines : sections_)
            for (ValueLines walk(lines); walk.next(reader);)
                ++count;
        all.reserve(count);
        for (std::string_view lines : sections_)
            for (ValueLines walk(lines); walk.next(reader);) {
                // Most names read as the text spells them between their quotes.
                const std::string_view name =
                    reader.escaped() ? std::string_view(made->ownNames.emplace_front(reader.name)) : reader.spelled;
                all.push_back(Entry{name, reader.lines.data(), nullptr});
            }
        std::sort(all.begin(), all.end(), [](const Entry &a, const Entry &b) {
            if (FoldedLess()(a.name, b.name) || FoldedLess()(b.name, a.name))
                return FoldedLess()(a.name, b.name);
            return a.lastGiven < b.lastGiven;
        });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (kept > 0 && SameName(all[kept - 1].name, all[i].name))
                all[kept - 1].lastGiven = all[i].lastGiven;
            else
                all[kept++] = all[i];
        }
        all.resize(kept);
        if (kept < count / 2)
            all.shrink_to_fit();  // a value given again and again
    } catch (...) {
        made->~Values();
        allocator.deallocate(made, 1);
        throw;
    }
    return *(values_ = made);
}

std::pmr::vector<Key::Entry>::iterator Key::entryPlace(std::string_view name) const
{
    std::pmr::vector<Entry> &all = values().entries;
    return std::lower_bound(all.begin(), all.end(), name,
                            [](const Entry &entry, std::string_view n) { return FoldedLess()(entry.name, n); });
}

Value Key::valueOf(const Entry &entry) const
{
    if (entry.set)
        return Value{std::pmr::string(entry.name, memory()), entry.set->type, Bytes(entry.set->data, memory()), true};
    // Read from where its last lines start in the section that holds them:
    // the last of the key's sections, in the text's order, that starts at
    // or before them.
    auto after = [](const char *at, std::string_view lines) { return at < lines.data(); };
    const std::string_view lines = *(std::upper_bound(sections_.begin(), sections_.end(), entry.lastGiven, after) - 1);
    ValueReader reader(memory());
    ValueLines(lines.substr(static_cast<std::size_t>(entry.lastGiven - lines.data()))).next(reader);
    return Value{std::pmr::string(entry.name, memory()), reader.type, std::move(reader.data), false};
}

const Key::Entry *Key::entry(std::string_view name) const
{
    auto at = entryPlace(name);
    return at != values().entries.end() && SameName(at->name, name) ? &*at : nullptr;
}

std::optional<Value> Key::findValue(std::string_view name) const
{
    const Entry *found = entry(name);
    return found ? std::optional<Value>(valueOf(*found)) : std::nullopt;
}

std::optional<Value> Key::valueAt(std::size_t index) const
{
    if (index >= values().entries.size())
        return std::nullopt;
    return valueOf(values().entries[index]);
}

// Each step that takes memory comes before the list changes, so that a
// value refused for want of it leaves the list as it was (what was taken
// for it stays unused until the registry goes; the run then saves nothing).
bool Key::setValue(std::string_view name, std::uint32_t type, std::string_view data)
{
    if (sections_.empty())
        return false;
    Values &list = values();
    auto at = entryPlace(name);
    Set *set = at != list.entries.end() && SameName(at->name, name) ? at->set : nullptr;
    if (set) {
        set->data.assign(data);
        set->type = type;
    } else {
        set = &list.sets.emplace_front(Set{type, std::pmr::string(data, memory())});
    }
    if (at == list.entries.end() || !SameName(at->name, name)) {
        // One more place, not twice as many: a new value is rare, a key's list may be long.
        const auto index = at - list.entries.begin();
        list.entries.reserve(list.entries.size() + 1);
        const std::string_view own = list.ownNames.emplace_front(name);
        at = list.entries.insert(list.entries.begin() + index, Entry{own, nullptr, nullptr});
    }
    at->set = set;
    valuesChanged_ = true;
    return true;
}

Key::Update Key::update(std::string_view name, std::uint32_t type, std::string_view data)
{
    auto at = entryPlace(name);
    bool same = at != values().entries.end() && SameName(at->name, name);
    if (same && at->set) {
        same = at->set->type == type && std::string_view(at->set->data) == data;
    } else if (same) {
        // Where the text gives the value more than once, every line must agree.
        ValueReader reader(memory());
        for (std::string_view lines : sections_)
            for (ValueLines walk(lines); walk.next(reader);)
                same = same && (!SameName(reader.name, name) || (reader.type == type && std::string_view(reader.data) == data));
    }
    if (same)
        return Update::kAlreadySo;
    return setValue(name, type, data) ? Update::kStored : Update::kRefused;
}

// The text is not filled: only the pages read into are touched, and each
// piece is counted before it is read into.
Registry::Registry(std::size_t textSize, std::size_t memoryAllowed)
    : memory_(memoryAllowed), textSize_(textSize), keys_(&built_), top_(&keys_.emplace_back("", nullptr, &built_)),
      index_(16, Indexed{}, &memory_), trail_(&memory_)
{
    text_ = static_cast<char *>(memory_.allocateUnfilled(textSize + 1));  // last: no step after it may throw
}

Registry::~Registry()
{
    memory_.deallocateUnfilled(text_, textSize_ + 1, textCounted_);
}

char *Registry::textRoom(std::size_t from, std::size_t n)
{
    if (from + n > textCounted_) {
        memory_.fill(from + n - textCounted_);
        textCounted_ = from + n;
    }
    return text_ + from;
}

Key *Registry::find(std::string_view path) const
{
    Key *key = top_->findSubkey(TakeName(path));
    while (key && !path.empty())
        key = key->findSubkey(TakeName(path));
    return key;
}

// A section mostly names the keys of the one before it down to its parent,
// as an export gives them: those are taken from the trail. Below that, a
// key of few subkeys finds its subkey among them; a key of many, in the
// index, which so holds few keys.
constexpr std::size_t kIndexedFrom = 8;

Key &Registry::sectionKey(std::string_view path)
{
    Key *key = top_;
    std::size_t level = 0;
    for (std::string_view rest = path; !rest.empty(); ++level) {
        const std::string_view name = TakeName(rest);
        if (level < trail_.size() && SameName(trail_[level]->name_, name)) {
            key = trail_[level];
            continue;
        }
        key = &subkeyFoundOrMade(*key, name);
        trail_.resize(level);
        trail_.push_back(key);
    }
    trail_.resize(std::min(trail_.size(), level));
    return *key;
}

Key &Registry::subkeyFoundOrMade(Key &parent, std::string_view name)
{
    if (parent.subkeyCount_ < kIndexedFrom) {
        for (Key *subkey = parent.lastMade_; subkey; subkey = subkey->madeBefore_)
            if (SameName(subkey->name_, name))
                return *subkey;
        Key &made = make(parent, name);
        if (parent.subkeyCount_ == kIndexedFrom)  // from now on found in the index
            for (Key *subkey = parent.lastMade_; subkey; subkey = subkey->madeBefore_)
                put(Hash(&parent, subkey->name_), *subkey);
        return made;
    }
    const std::uint64_t hash = Hash(&parent, name);
    Indexed *place = &indexPlace(hash, &parent, name);
    if (place->key)
        return *place->key;
    if (makeRoom())  // the place moved
        place = &indexPlace(hash, nullptr, {});
    *place = Indexed{hash, &make(parent, name)};
    ++indexed_;
    return *place->key;
}

Key &Registry::make(Key &parent, std::string_view name)
{
    Key &made = keys_.emplace_back(name, &parent, &built_);
    made.madeBefore_ = parent.lastMade_;
    parent.lastMade_ = &made;
    ++parent.subkeyCount_;
    return made;
}

void Registry::addSection(Key &key, std::string_view lines)
{
    Append(key.sections_, lines);
}

// SipHash-1-3 of the parent and the folded name, under a key drawn anew
// for each run: names chosen to fall together in the index can only be
// chosen knowing the key, which nothing the run shows gives away (its
// every output is in the order of names). Without a key drawn, the run
// goes on with the one it has.
Registry::HashKey::HashKey()
{
    if (getrandom(words, sizeof words, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof words))
        words[0] = words[1] = 0;
}

namespace {

std::uint64_t RotateLeft(std::uint64_t x, int bits)
{
    return x << bits | x >> (64 - bits);
}

}  // namespace

std::uint64_t Registry::Hash(const Key *parent, std::string_view name) const
{
    std::uint64_t v0 = hashKey_.words[0] ^ 0x736f6d6570736575u, v1 = hashKey_.words[1] ^ 0x646f72616e646f6du;
    std::uint64_t v2 = hashKey_.words[0] ^ 0x6c7967656e657261u, v3 = hashKey_.words[1] ^ 0x7465646279746573u;
    auto round = [&] {
        v0 += v1, v1 = RotateLeft(v1, 13), v1 ^= v0, v0 = RotateLeft(v0, 32);
        v2 += v3, v3 = RotateLeft(v3, 16), v3 ^= v2;
        v0 += v3, v3 = RotateLeft(v3, 21), v3 ^= v0;
        v2 += v1, v1 = RotateLeft(v1, 17), v1 ^= v2, v2 = RotateLeft(v2, 32);
    };
    auto take = [&](std::uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    };
    take(reinterpret_cast<std::uintptr_t>(parent));
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        word |= std::uint64_t(FoldAscii(name[i])) << (8 * (i % 8));
        if (i % 8 == 7) {
            take(word);
            word = 0;
        }
    }
    take(word | std::uint64_t(name.size()) << 56);
    v2 ^= 0xff;
    round(), round(), round();
    return v0 ^ v1 ^ v2 ^ v3;
}

Registry::Indexed &Registry::indexPlace(std::uint64_t hash, const Key *parent, std::string_view name)
{
    for (std::size_t at = static_cast<std::size_t>(hash);; ++at) {
        Indexed &place = index_[at & (index_.size() - 1)];
        if (!place.key || (place.hash == hash && place.key->parent_ == parent && SameName(place.key->name_, name)))
            return place;
    }
}

// Puts a key known not to be in the index: no key in it has a null parent,
// so the first empty place is taken.
void Registry::put(std::uint64_t hash, Key &key)
{
    makeRoom();
    indexPlace(hash, nullptr, {}) = Indexed{hash, &key};
    ++indexed_;
}

// Room for one more key; whether the index grew. On growing, the keys are
// placed again by the hashes kept beside them, not looked into.
bool Registry::makeRoom()
{
    if (2 * (indexed_ + 1) <= index_.size())
        return false;
    std::pmr::vector<Indexed> old(index_.size() * 2, Indexed{}, &memory_);
    old.swap(index_);  // now the old one
    for (const Indexed &indexed : old)
        if (indexed.key)
            indexPlace(indexed.hash, nullptr, {}) = indexed;
    return true;
}

// Each key's subkeys listed, and put in order by name, once the text is read.
void Registry::textRead()
{
    index_ = std::pmr::vector<Indexed>(&memory_);
    trail_ = std::pmr::vector<Key *>(&memory_);
    auto outOfOrder = [](const Key *a, const Key *b) { return !FoldedLess()(a->name_, b->name_); };
    // Listed in the order made, from the chain; where they come out of
    // order, lastMade_ stays set until they are sorted.
    std::size_t most = 0;
    for (Key &key : keys_) {
        if (!key.lastMade_)
            continue;
        key.subkeys_ = std::pmr::polymorphic_allocator<Key *>(&built_).allocate(key.subkeyCount_);
        std::size_t i = key.subkeyCount_;
        for (Key *subkey = key.lastMade_; subkey; subkey = subkey->madeBefore_)
            key.subkeys_[--i] = subkey;
        if (std::adjacent_find(key.subkeys_, key.subkeys_ + key.subkeyCount_, outOfOrder) == key.subkeys_ + key.subkeyCount_)
            key.lastMade_ = nullptr;
        else
            most = std::max(most, key.subkeyCount_);
    }
    if (most == 0)
        return;
    // Sorted by the first 16 bytes of each name, folded into two integers
    // that compare as they do, so that most comparisons need not look into
    // the text; then each run of names that share them by the whole names,
    // a run at a time. 24 bytes a subkey, less than the index just freed
    // held for it, so that keys out of order take no more memory than keys
    // in order.
    struct Named {
        std::uint64_t high, low;
        Key *key;
    };
    auto before = [](const Named &a, const Named &b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    };
    auto wholeBefore = [](const Named &a, const Named &b) { return FoldedLess()(a.key->name_, b.key->name_); };
    std::pmr::vector<Named> named(&memory_);
    named.reserve(most);
    for (Key &key : keys_) {
        if (!key.lastMade_)
            continue;
        key.lastMade_ = nullptr;
        named.clear();
        for (Key **subkey = key.subkeys_; subkey != key.subkeys_ + key.subkeyCount_; ++subkey) {
            Named prefix{0, 0, *subkey};
            const std::string_view name = (*subkey)->name_;
            for (std::size_t i = 0; i < 16 && i < name.size(); ++i)
                (i < 8 ? prefix.high : prefix.low) |= std::uint64_t(FoldAscii(name[i])) << (56 - 8 * (i % 8));
            named.push_back(prefix);
        }
        std::sort(named.begin(), named.end(), before);
        for (auto run = named.begin(); run != named.end();) {
            const auto runEnd = std::upper_bound(run, named.end(), *run, before);
            std::sort(run, runEnd, wholeBefore);
            run = runEnd;
        }
        for (std::size_t i = 0; i < named.size(); ++i)
            key.subkeys_[i] = named[i].key;
    }
}

}  // namespace host

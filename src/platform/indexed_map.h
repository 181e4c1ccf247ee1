#pragma once
// The object type of the host's JSON: members keep the order they were written in (answers and
// forwarded bodies reach the page and the service as they came), and an index beside the member
// list, ordered by key, keeps each lookup logarithmic, so parsing an object of n keys costs
// O(n log n) as with the library's plain (sorted) type, rather than the O(n²) of its ordered list.
// A tree rather than a hash table: no choice of keys can make it slower. Small objects are
// searched directly; the index is built once an object grows past a handful of members.
//
// Shaped for nlohmann::basic_json's ObjectType parameter. Keys stay unique: emplacing an existing
// key returns the member already there, as the library's own ordered map does.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <set>
#include <utility>
#include <vector>

namespace kv::platform {

template<class Key, class T, class IgnoredLess = std::less<Key>,
    class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedMap {
public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<const Key, T>;
    using Container = std::vector<value_type, Allocator>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using difference_type = typename Container::difference_type;
    using reference = value_type&;
    using const_reference = const value_type&;
    using allocator_type = Allocator;
    using key_compare = std::equal_to<>;

    // Objects up to this size are searched member by member, which beats hashing there.
    static constexpr size_type linear_limit = 8;

    IndexedMap() = default;
    explicit IndexedMap(const Allocator& allocator) : m_members(allocator) {}
    template<class It>
    IndexedMap(It first, It last, const Allocator& allocator = Allocator()) : m_members(allocator)
    {
        insert(first, last);
    }
    IndexedMap(std::initializer_list<value_type> init, const Allocator& allocator = Allocator()) : m_members(allocator)
    {
        insert(init.begin(), init.end());
    }
    IndexedMap(const IndexedMap& other) : m_members(other.m_members) { rebuild(); }
    IndexedMap(IndexedMap&& other) noexcept : m_members(std::move(other.m_members)), m_index(std::move(other.m_index))
    {
        adopt_index();
    }
    IndexedMap& operator=(const IndexedMap& other)
    {
        if (this != &other) {
            m_members = other.m_members;
            rebuild();
        }
        return *this;
    }
    IndexedMap& operator=(IndexedMap&& other) noexcept
    {
        m_members = std::move(other.m_members);
        m_index = std::move(other.m_index);
        adopt_index();
        return *this;
    }

    iterator begin() noexcept { return m_members.begin(); }
    iterator end() noexcept { return m_members.end(); }
    const_iterator begin() const noexcept { return m_members.begin(); }
    const_iterator end() const noexcept { return m_members.end(); }
    const_iterator cbegin() const noexcept { return m_members.cbegin(); }
    const_iterator cend() const noexcept { return m_members.cend(); }
    size_type size() const noexcept { return m_members.size(); }
    size_type max_size() const noexcept { return m_members.max_size(); }
    bool empty() const noexcept { return m_members.empty(); }

    void clear() noexcept
    {
        m_members.clear();
        m_index.reset();
    }

    template<class K>
    iterator find(const K& key)
    {
        return begin() + static_cast<difference_type>(position(key));
    }
    template<class K>
    const_iterator find(const K& key) const
    {
        return begin() + static_cast<difference_type>(position(key));
    }
    template<class K>
    size_type count(const K& key) const
    {
        return position(key) == size() ? 0 : 1;
    }

    template<class K, class V>
    std::pair<iterator, bool> emplace(K&& key, V&& value)
    {
        if (auto at = position(key); at != size())
            return { begin() + static_cast<difference_type>(at), false };
        m_members.emplace_back(std::forward<K>(key), std::forward<V>(value));
        note_added();
        return { std::prev(end()), true };
    }

    template<class K>
    T& operator[](K&& key)
    {
        return emplace(std::forward<K>(key), T {}).first->second;
    }
    template<class K>
    const T& operator[](const K& key) const
    {
        return at(key);
    }

    template<class K>
    T& at(const K& key)
    {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("key not found");
        return it->second;
    }
    template<class K>
    const T& at(const K& key) const
    {
        auto it = find(key);
        if (it == end())
            throw std::out_of_range("key not found");
        return it->second;
    }

    std::pair<iterator, bool> insert(const value_type& member) { return emplace(member.first, member.second); }
    std::pair<iterator, bool> insert(value_type&& member) { return emplace(member.first, std::move(member.second)); }
    template<class It>
    void insert(It first, It last)
    {
        for (; first != last; ++first)
            emplace(first->first, first->second);
    }

    // Removing rebuilds the member list and the index: O(n), as in the library's own ordered
    // map. Parsing never removes; only the host's rewriting of small answers does.
    template<class K, std::enable_if_t<!std::is_convertible_v<const K&, const_iterator>, int> = 0>
    size_type erase(const K& key)
    {
        auto at = position(key);
        if (at == size())
            return 0;
        erase(cbegin() + static_cast<difference_type>(at));
        return 1;
    }
    iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(const_iterator first, const_iterator last)
    {
        auto offset = first - cbegin();
        auto removed = last - first;
        if (removed == 0)
            return begin() + offset;
        // The members' keys are const, so the survivors go into a new list (values moved).
        Container kept(m_members.get_allocator());
        kept.reserve(size() - static_cast<size_type>(removed));
        for (auto it = m_members.begin(); it != m_members.end(); ++it) {
            auto at = it - m_members.begin();
            if (at < offset || at >= offset + removed)
                kept.emplace_back(it->first, std::move(it->second));
        }
        m_members = std::move(kept);
        rebuild();
        return begin() + offset;
    }

    friend bool operator==(const IndexedMap& a, const IndexedMap& b) { return a.m_members == b.m_members; }
    friend bool operator<(const IndexedMap& a, const IndexedMap& b) { return a.m_members < b.m_members; }

private:
    // Positions in the member list, ordered by the keys they hold. Lives on the heap, so its
    // comparator may point at it; only the member list it reads moves with the map.
    struct Index;
    struct ByKey {
        using is_transparent = void;
        const Index* index;
        bool operator()(size_type a, size_type b) const { return index->key(a) < index->key(b); }
        bool operator()(size_type a, std::string_view b) const { return index->key(a) < b; }
        bool operator()(std::string_view a, size_type b) const { return a < index->key(b); }
    };
    struct Index {
        explicit Index(const Container* list) : members(list), positions(ByKey { this }) {}
        Index(const Index&) = delete;
        Index& operator=(const Index&) = delete;
        std::string_view key(size_type at) const { return (*members)[at].first; }
        const Container* members;
        std::set<size_type, ByKey> positions;
    };

    template<class K>
    size_type position(const K& key) const
    {
        if (m_index) {
            auto found = m_index->positions.find(std::string_view(key));
            return found == m_index->positions.end() ? size() : *found;
        }
        for (size_type i = 0; i < m_members.size(); ++i) {
            if (m_members[i].first == key)
                return i;
        }
        return size();
    }

    void note_added()
    {
        if (m_index)
            m_index->positions.insert(m_members.size() - 1);
        else if (m_members.size() > linear_limit)
            rebuild();
    }

    void rebuild()
    {
        if (m_members.size() <= linear_limit) {
            m_index.reset();
            return;
        }
        auto index = std::make_unique<Index>(&m_members);
        for (size_type i = 0; i < m_members.size(); ++i)
            index->positions.insert(i);
        m_index = std::move(index);
    }

    void adopt_index()
    {
        if (m_index)
            m_index->members = &m_members;
    }

    Container m_members;
    std::unique_ptr<Index> m_index; // set once the object has more than linear_limit members
};

} // namespace kv::platform

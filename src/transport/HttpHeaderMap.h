// The header fields of an outgoing HTTP request: kept in the order they were added, which is the
// order they are sent in, and found by name without regard to letter case. The HTTP client writes
// them as request lines, the outgoing tunnel connection puts its "Content-Type" in one, and the
// port-443 connection passes an empty one.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rdasiolib {

class HttpHeaderMap {
public:
    using Element = std::pair<std::string, std::string>;  // name, value
    using const_iterator = std::list<Element>::const_iterator;

    // Names compared character by character after upper-casing in the classic locale; a prefix
    // comes first.
    struct NameLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
        bool operator()(const_iterator a, const_iterator b) const { return (*this)(a->first, b->first); }
        bool operator()(const_iterator a, std::string_view b) const { return (*this)(a->first, b); }
        bool operator()(std::string_view a, const_iterator b) const { return (*this)(a, b->first); }
    };

private:
    using Index = std::multiset<const_iterator, NameLess>;

public:
    // The fields of one name, first-added first; valid until the map changes.
    class Found {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Element;
            using difference_type = std::ptrdiff_t;
            using pointer = const Element*;
            using reference = const Element&;

            iterator() = default;
            explicit iterator(Index::const_iterator at) : m_at(at) {}
            reference operator*() const { return **m_at; }
            pointer operator->() const { return &**m_at; }
            iterator& operator++()
            {
                ++m_at;
                return *this;
            }
            iterator operator++(int)
            {
                iterator before = *this;
                ++m_at;
                return before;
            }
            bool operator==(const iterator&) const = default;

        private:
            Index::const_iterator m_at;
        };

        Found(Index::const_iterator first, Index::const_iterator last) : m_first(first), m_last(last) {}
        iterator begin() const { return iterator(m_first); }
        iterator end() const { return iterator(m_last); }
        bool empty() const { return m_first == m_last; }
        size_t size() const { return static_cast<size_t>(std::distance(m_first, m_last)); }

    private:
        Index::const_iterator m_first;
        Index::const_iterator m_last;
    };

    HttpHeaderMap() = default;
    // A copy is a map of its own with the same fields in the same order.
    HttpHeaderMap(const HttpHeaderMap& other);
    HttpHeaderMap& operator=(const HttpHeaderMap& other);
    // The moved-from map is left empty and usable.
    HttpHeaderMap(HttpHeaderMap&& other) noexcept;
    HttpHeaderMap& operator=(HttpHeaderMap&& other) noexcept;

    // Appends the field, after any of the same name; nothing is ever replaced.
    void Add(std::string name, std::string value);
    Found Find(std::string_view name) const;
    std::vector<std::string> FindValues(std::string_view name) const;
    bool Contains(std::string_view name) const;
    void Clear();

    size_t Size() const { return m_elements.size(); }
    bool Empty() const { return m_elements.empty(); }
    // Insertion order.
    const_iterator begin() const { return m_elements.begin(); }
    const_iterator end() const { return m_elements.end(); }

private:
    void RebuildIndex();

    std::list<Element> m_elements;
    Index m_index;
};

// The name the HTTP client uses for the same collection.
using HttpHeaders = HttpHeaderMap;

} // namespace rdasiolib

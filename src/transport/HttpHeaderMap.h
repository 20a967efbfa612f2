// The header fields of an HTTP request or response: kept in the order they were added (the order
// they are sent in) and found by name without regard to letter case. The HTTP client, its
// requests and the multipart builder carry their headers in it.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rdasiolib {

class HttpHeaderMap {
public:
    using Element = std::pair<std::string, std::string>;
    using const_iterator = std::list<Element>::const_iterator;

    HttpHeaderMap() = default;
    HttpHeaderMap(const HttpHeaderMap& other);
    HttpHeaderMap& operator=(const HttpHeaderMap& other);
    // The moved-from map is left empty and usable.
    HttpHeaderMap(HttpHeaderMap&& other) noexcept;
    HttpHeaderMap& operator=(HttpHeaderMap&& other) noexcept;

    // Appends the pair; fields of the same name stay side by side, nothing is replaced.
    void Add(std::string name, std::string value);
    // The fields of that name, in the order they were added; empty when there is none.
    std::vector<Element> Find(const std::string& name) const;
    std::vector<std::string> FindValues(const std::string& name) const;
    bool Contains(const std::string& name) const;
    void Clear();

    std::size_t Size() const { return m_elements.size(); }
    bool Empty() const { return m_elements.empty(); }
    const_iterator begin() const { return m_elements.begin(); }
    const_iterator end() const { return m_elements.end(); }

    // Names compared character by character after upper-casing in the classic locale.
    struct NameLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };

private:
    void RebuildIndex();

    std::list<Element> m_elements;
    // Equal names keep insertion order: multimap inserts after equal keys.
    std::multimap<std::string, const_iterator, NameLess> m_index;
};

// The name the HTTP client uses for the same collection.
using HttpHeaders = HttpHeaderMap;

} // namespace rdasiolib

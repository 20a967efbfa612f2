#include "transport/HttpHeaderMap.h"

#include <algorithm>

namespace rdasiolib {
namespace {

unsigned char UpperClassic(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

} // namespace

bool HttpHeaderMap::NameLess::operator()(std::string_view a, std::string_view b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return UpperClassic(x) < UpperClassic(y); });
}

HttpHeaderMap::HttpHeaderMap(const HttpHeaderMap& other) : m_elements(other.m_elements)
{
    RebuildIndex();
}

HttpHeaderMap& HttpHeaderMap::operator=(const HttpHeaderMap& other)
{
    if (this != &other) {
        m_elements = other.m_elements;
        RebuildIndex();
    }
    return *this;
}

// A moved list keeps its nodes, so the index's iterators stay valid in the new map.
HttpHeaderMap::HttpHeaderMap(HttpHeaderMap&& other) noexcept
    : m_elements(std::move(other.m_elements)), m_index(std::move(other.m_index))
{
    other.Clear();
}

HttpHeaderMap& HttpHeaderMap::operator=(HttpHeaderMap&& other) noexcept
{
    if (this != &other) {
        m_index.clear();
        m_elements = std::move(other.m_elements);
        m_index = std::move(other.m_index);
        other.Clear();
    }
    return *this;
}

void HttpHeaderMap::Add(std::string name, std::string value)
{
    m_elements.emplace_back(std::move(name), std::move(value));
    // A multiset inserts after the elements that compare equal.
    m_index.insert(std::prev(m_elements.cend()));
}

HttpHeaderMap::Found HttpHeaderMap::Find(std::string_view name) const
{
    const auto [first, last] = m_index.equal_range(name);
    return Found(first, last);
}

std::vector<std::string> HttpHeaderMap::FindValues(std::string_view name) const
{
    std::vector<std::string> values;
    for (const Element& element : Find(name))
        values.push_back(element.second);
    return values;
}

bool HttpHeaderMap::Contains(std::string_view name) const
{
    return m_index.find(name) != m_index.end();
}

void HttpHeaderMap::Clear()
{
    m_index.clear();
    m_elements.clear();
}

void HttpHeaderMap::RebuildIndex()
{
    m_index.clear();
    for (auto it = m_elements.cbegin(); it != m_elements.cend(); ++it)
        m_index.insert(it);
}

} // namespace rdasiolib

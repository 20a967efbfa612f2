#include "transport/HttpHeaderMap.h"

#include <algorithm>

namespace rdasiolib {

namespace {

char UpperClassic(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

bool HttpHeaderMap::NameLess::operator()(const std::string& a, const std::string& b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(UpperClassic(x)) < static_cast<unsigned char>(UpperClassic(y));
    });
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

// Moving a list keeps its nodes, so the index's iterators stay valid in the new map.
HttpHeaderMap::HttpHeaderMap(HttpHeaderMap&& other) noexcept
    : m_elements(std::move(other.m_elements)), m_index(std::move(other.m_index))
{
    other.Clear();
}

HttpHeaderMap& HttpHeaderMap::operator=(HttpHeaderMap&& other) noexcept
{
    if (this != &other) {
        m_elements = std::move(other.m_elements);
        m_index = std::move(other.m_index);
        other.Clear();
    }
    return *this;
}

void HttpHeaderMap::Add(std::string name, std::string value)
{
    m_elements.emplace_back(std::move(name), std::move(value));
    const_iterator added = std::prev(m_elements.end());
    m_index.emplace(added->first, added);
}

std::vector<HttpHeaderMap::Element> HttpHeaderMap::Find(const std::string& name) const
{
    std::vector<Element> found;
    auto [first, last] = m_index.equal_range(name);
    for (auto it = first; it != last; ++it)
        found.push_back(*it->second);
    return found;
}

std::vector<std::string> HttpHeaderMap::FindValues(const std::string& name) const
{
    std::vector<std::string> values;
    auto [first, last] = m_index.equal_range(name);
    for (auto it = first; it != last; ++it)
        values.push_back(it->second->second);
    return values;
}

bool HttpHeaderMap::Contains(const std::string& name) const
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
        m_index.emplace(it->first, it);
}

} // namespace rdasiolib

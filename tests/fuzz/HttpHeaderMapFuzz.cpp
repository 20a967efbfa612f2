// Drives a header map with adds, look-ups, copies and moves read from the input, beside a plain
// list of pairs searched from front to back; both must always hold the same fields in the same
// order and find the same ones.
#include "transport/HttpHeaderMap.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using rdasiolib::HttpHeaderMap;
using Model = std::vector<HttpHeaderMap::Element>;

namespace {

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
        if (up(a[i]) != up(b[i]))
            return false;
    }
    return true;
}

struct Input {
    const uint8_t* data;
    size_t size;
    bool Empty() const { return size == 0; }
    uint8_t Byte()
    {
        if (!size)
            return 0;
        --size;
        return *data++;
    }
    // Short texts from a small alphabet, so that names meet again in other cases.
    std::string Text()
    {
        static const char alphabet[] = "aAbB-cC_z\xe9\xc9";
        std::string text(Byte() % 6, ' ');
        for (char& c : text)
            c = alphabet[Byte() % (sizeof alphabet - 1)];
        return text;
    }
};

void Check(const HttpHeaderMap& map, const Model& model, const std::string& name)
{
    if (map.Size() != model.size() || !std::equal(map.begin(), map.end(), model.begin(), model.end()))
        std::abort();
    Model expected;
    for (const auto& element : model)
        if (EqualNoCase(element.first, name))
            expected.push_back(element);
    const HttpHeaderMap::Found found = map.Find(name);
    if (!std::equal(found.begin(), found.end(), expected.begin(), expected.end()) || found.size() != expected.size())
        std::abort();
    if (map.Contains(name) != !expected.empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    HttpHeaderMap map;
    Model model;
    for (int steps = 0; !in.Empty() && steps < 256; ++steps) {
        switch (in.Byte() % 6) {
        case 0:
        case 1: {
            std::string name = in.Text();
            std::string value = in.Text();
            model.emplace_back(name, value);
            map.Add(std::move(name), std::move(value));
            break;
        }
        case 2: map = HttpHeaderMap(map); break;  // a copy replaces the map
        case 3: {
            HttpHeaderMap moved(std::move(map));
            if (!map.Empty())
                std::abort();
            map = std::move(moved);
            break;
        }
        case 4:
            map.Clear();
            model.clear();
            break;
        default: break;
        }
        Check(map, model, in.Text());
    }
    return 0;
}

/*
 * Translates between module numbers and edition tags from one fixed table. Number to tag scans the
 * array; tag to number uses a map built from the same array, so a new entry serves both
 * directions. The two edition tests go through the number.
 */
#include "session/EditionTag.h"

#include "core/ModuleType.h"

#include <map>

namespace rdclientbase {

namespace {

struct TagEntry {
    uint32_t module;
    const wchar_t* tag;
};

constexpr TagEntry kTags[] = {
    {1, L"RD"},     {2, L"RDOV"},     {3, L"RDOVC"},   {4, L"RDH"},     {5, L"RDP"},
    {6, L"RDNI"},   {10, L"RDPQ"},    {11, L"RDPQC"},  {12, L"RDHC"},   {17, L"RDCL"},
    {20, L"MobF_PQ"}, {23, L"App_KW"}, {24, L"RDC"},   {25, L"RDMSDK"},
};

// Built once on first use (a function-local static is initialised under the language's guard)
// and only read afterwards.
const std::map<std::wstring, uint32_t>& ModulesByTag()
{
    static const std::map<std::wstring, uint32_t> table = [] {
        std::map<std::wstring, uint32_t> byTag;
        for (const TagEntry& entry : kTags)
            byTag.emplace(entry.tag, entry.module);
        return byTag;
    }();
    return table;
}

} // namespace

std::wstring EditionTagOfModule(uint32_t moduleNumber)
{
    // Holds in this direction only: 21 gives "RDOV", but "RDOV" gives 2.
    if (moduleNumber == 21)
        moduleNumber = 2;
    for (const TagEntry& entry : kTags)
        if (entry.module == moduleNumber)
            return entry.tag;
    // The fallback is also module 1's own tag, so an unlisted number such as 99 comes back from
    // its tag as 1.
    return L"RD";
}

std::wstring GetEditionTag() { return EditionTagOfModule(rdhelper::GetModuleType()); }

uint32_t ModuleNumberFromEditionTag(const std::wstring& tag)
{
    const auto& table = ModulesByTag();
    // The match is exact, including case.
    const auto it = table.find(tag);
    return it == table.end() ? 0 : it->second;
}

// An unlisted tag is tested as module 0.
bool IsOrvatineEditionTag(const std::wstring& tag) { return rdhelper::IsOrvatineModule(ModuleNumberFromEditionTag(tag)); }

bool IsPelloquinEditionTag(const std::wstring& tag)
{
    return rdhelper::IsPelloquinModule(ModuleNumberFromEditionTag(tag));
}

} // namespace rdclientbase

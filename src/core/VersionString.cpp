#include "core/VersionString.h"

#include "core/ModuleType.h"

namespace rdhelper {

std::wstring GetModuleCode()
{
    switch (GetModuleType()) {
    case 0: return L"Unknown";
    case 2: case 21: case 25: return L"OV";
    case 3: return L"OVC";
    case 4: return L"H";
    case 5: case 22: return L"P";
    case 6: return L"NI";
    case 9: return L"R";
    case 10: case 20: return L"PQ";
    case 11: return L"PQC";
    case 12: return L"HC";
    case 13: return L"M";
    case 17: case 23: return L"CL";
    case 24: return L"C";
    default: return L"";
    }
}

std::wstring GetVersionString()
{
    return L"10.0.43320 " + GetModuleCode();
}

} // namespace rdhelper

#include "media/voip/VoIPVersion.h"

namespace rdmultimedia {

const wchar_t* VoIPVersionLogPrefix(int version)
{
    switch (version) {
    case VoIP_V1:
        return L"V1";
    case VoIP_V3:
        return L"V3";
    case VoIP_Unknown:
        return L"(Unknown)";
    default:
        return L"";
    }
}

} // namespace rdmultimedia

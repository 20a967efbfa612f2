#include "session/ConnectionMode.h"

namespace rdclientbase {

std::wstring ConnectionModeToString(int32_t mode, bool flag)
{
    switch (mode) {
    case 1:
    case 10:
        return flag ? L"RemoteControl" : L"RemoteSupport";
    case 5:
        return L"Filetransfer";
    case 6:
        return L"VPN";
    case 7:
        return flag ? L"" : L"SessionPlayer";
    case 9:
        return L"Meeting";
    default:
        return L"Unknown";
    }
}

} // namespace rdclientbase

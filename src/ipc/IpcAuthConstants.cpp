#include "ipc/IpcAuthConstants.h"

#include "core/Logging.h"

#include <algorithm>
#include <mutex>

namespace rdinterprocessbase {

namespace {

constexpr IpcAuthConstant kShippedService = {0xf6, 0xa7, 0xf7, 0xb4, 0xb6, 0x33, 0x6d, 0xd1,
                                             0x7a, 0xe2, 0x8d, 0xd4, 0x57, 0x8f, 0xb3, 0x20};
constexpr IpcAuthConstant kShippedClient = {0x3b, 0x75, 0xec, 0xc3, 0x2c, 0xcc, 0x02, 0xda,
                                            0xd9, 0xee, 0x27, 0xb2, 0x14, 0x03, 0x17, 0x8a};

struct Constants {
    std::mutex mutex;
    IpcAuthConstant service = kShippedService;
    IpcAuthConstant client = kShippedClient;

    IpcAuthConstant& Slot(IpcAuthConstantKind kind) { return kind == IpcAuthConstantKind::Service ? service : client; }
};

Constants& State()
{
    static Constants constants;
    return constants;
}

} // namespace

IpcAuthConstant GetBuiltInIpcAuthConstant(IpcAuthConstantKind kind)
{
    return kind == IpcAuthConstantKind::Service ? kShippedService : kShippedClient;
}

IpcAuthConstant GetIpcAuthConstant(IpcAuthConstantKind kind)
{
    Constants& constants = State();
    std::lock_guard lock(constants.mutex);
    return constants.Slot(kind);
}

bool SetIpcAuthConstant(IpcAuthConstantKind kind, const rdhelper::ByteArrayTuple& value)
{
    if (value.length != std::tuple_size_v<IpcAuthConstant>) {
        RD_LOG(rdhelper::LogLevel::Error, L"SetIpcAuthConstant: not 16 bytes; kept the current constant");
        return false;
    }
    Constants& constants = State();
    std::lock_guard lock(constants.mutex);
    std::copy(value.begin(), value.end(), constants.Slot(kind).begin());
    return true;
}

} // namespace rdinterprocessbase

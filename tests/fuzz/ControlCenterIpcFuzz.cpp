// Arbitrary control-centre data as it arrives from the service: the bytes as a serialised
// CallbackData or AccountInfo (an account that parses must serialise to a fixed point), as a
// whole type-71 message, as the record of an incoming packet, or as the two encrypted parameters
// of a managed-device command for the installed account. Nothing may escape or crash.
#include "core/BCommand.h"
#include "crypto/CryptoKeyRSA.h"
#include "ipc/ControlCenterIPCImplementation.h"
#include "../support/FixedRsaKeys.h"
#include "../support/QuietLogging.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using Rondelmark_ManagedDevice::ControlCenterIPCImplementation;
using AccountInfo = Rondelmark_ManagedDevice::ControlCenterImplementationInterface::AccountInfo;
using CallbackData = Rondelmark_ManagedDevice::ControlCenterImplementationInterface::CallbackData;

constexpr uint32_t kAccountLow = 600;
constexpr uint32_t kAccountHigh = 1;

struct Target {
    std::shared_ptr<ControlCenterIPCImplementation> cc = std::make_shared<ControlCenterIPCImplementation>();
    std::shared_ptr<AccountInfo> account = std::make_shared<AccountInfo>();

    Target()
    {
        account->accountLow = kAccountLow;
        account->accountHigh = kAccountHigh;
        account->signatureKey = rdtest::FixedRsaKey(3);
        cc->SetAccountProvider([this] { return account; });
        cc->RegisterManagedDeviceCallback(3, 77, [](const CallbackData& data) {
            if (!data.packet)
                std::abort();
        });
    }
};

ByteArrayTuple Copy(const uint8_t* data, size_t size)
{
    auto bytes = ByteArrayTuple::Allocate(static_cast<uint32_t>(size));
    std::copy(data, data + size, bytes.data.get());
    return bytes;
}

BCommand IncomingPacket(const BCommand& record)
{
    BCommand message(71, 1);
    message.SetParamU32(1, ControlCenterIPCImplementation::FunctionIncomingPacket);
    message.SetParamBuffer(2, record.Serialize());
    message.SetParamU32(3, 5);
    return message;
}

void CheckAccountFixedPoint(const ByteArrayTuple& bytes)
{
    const ByteArrayTuple once = AccountInfo(bytes).Serialize();
    const ByteArrayTuple twice = AccountInfo(once).Serialize();
    if (!(once == twice))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Target target;
    if (size == 0 || size > 8192)
        return 0;
    const uint8_t mode = data[0] % 5;
    const ByteArrayTuple rest = Copy(data + 1, size - 1);
    switch (mode) {
    case 0: {
        const CallbackData record(rest);
        (void)record;
        break;
    }
    case 1: CheckAccountFixedPoint(rest); break;
    case 2: {
        BCommand message;
        message.TryDeserialize(rest.data.get(), static_cast<int32_t>(rest.length));
        target.cc->ReceiveIpcCommand(message);
        break;
    }
    case 3: {
        BCommand message(71, 1);
        message.SetParamU32(1, ControlCenterIPCImplementation::FunctionIncomingPacket);
        message.SetParamBuffer(2, rest);
        message.SetParamU32(3, 9);
        target.cc->ReceiveIpcCommand(message);
        break;
    }
    default: {
        // The first byte after the mode splits the rest into the wrapped key and the sealed command.
        const size_t split = rest.length ? std::min<size_t>(rest.data[0] * 2u, rest.length - 1) : 0;
        BCommand packet(ControlCenterIPCImplementation::ManagedDeviceType,
                        ControlCenterIPCImplementation::ManagedDeviceClass);
        if (rest.length > 1) {
            packet.SetParam(ControlCenterIPCImplementation::ParamEncryptedKey, rest.data.get() + 1,
                            static_cast<int32_t>(split));
            packet.SetParam(ControlCenterIPCImplementation::ParamEncryptedCommand, rest.data.get() + 1 + split,
                            static_cast<int32_t>(rest.length - 1 - split));
        }
        BCommand record;
        record.SetParamBuffer(2, packet.Serialize());
        record.SetParamU32(7, kAccountLow);
        record.SetParamU32(8, kAccountHigh);
        target.cc->ReceiveIpcCommand(IncomingPacket(record));
    }
    }
    return 0;
}

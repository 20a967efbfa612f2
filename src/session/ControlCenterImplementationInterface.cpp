#include "session/ControlCenterImplementationInterface.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoKeyRSA.h"

namespace Rondelmark_ManagedDevice {
namespace {

using rdhelper::BCommand;

rdhelper::ByteBuffer SharedBuffer(const rdhelper::ByteArrayTuple& bytes)
{
    return rdhelper::ByteBuffer(bytes.data, bytes.length, true);
}

std::shared_ptr<BCommand> ParseInner(const BCommand& outer, uint8_t id)
{
    if (!outer.HasParam(id))
        return nullptr;
    auto inner = std::make_shared<BCommand>();
    inner->Deserialize(outer.GetParam(id));
    return inner;
}

} // namespace

using CallbackData = ControlCenterImplementationInterface::CallbackData;
using AccountInfo = ControlCenterImplementationInterface::AccountInfo;

CallbackData::CallbackData(const rdhelper::ByteArrayTuple& bytes)
{
    Deserialize(bytes);
}

void CallbackData::Deserialize(const rdhelper::ByteArrayTuple& bytes)
{
    try {
        BCommand record;
        record.Deserialize(bytes);
        packet = ParseInner(record, 2);
        command = ParseInner(record, 4);
        value1 = record.GetParamU32(1).value;
        senderId = record.GetParamU32(3).value;
        guid = record.GetParamGuid(5).value;
        value6 = record.GetParamU32(6).value;
        accountLow = record.GetParamU32(7).value;
        accountHigh = record.GetParamU32(8).value;
        value9 = record.GetParamU32(9).value;
        value10 = record.GetParamU32(10).value;
    } catch (const rdhelper::CException& e) {
        rdhelper::LogException(L"ControlCenterImplementationInterface::CallbackData::Deserialize: invalid BCommand", e);
    }
}

AccountInfo::AccountInfo(const rdhelper::ByteArrayTuple& bytes)
{
    Deserialize(bytes);
}

void AccountInfo::Deserialize(const rdhelper::ByteArrayTuple& bytes)
{
    if (bytes.empty())
        return;
    BCommand record;
    try {
        record.Deserialize(bytes);
    } catch (const rdhelper::CException& e) {
        rdhelper::LogException(L"ControlCenterImplementationInterface::AccountInfo::Deserialize: invalid BCommand", e);
        return;
    }
    accountLow = record.GetParamU32(1).value;
    accountHigh = record.GetParamU32(2).value;
    guid = record.GetParamGuid(3).value;
    data4 = record.GetParam(4);
    value6 = record.GetParamU32(6).value;
    if (record.HasParam(5)) {
        try {
            signatureKey = std::make_shared<rdencrypt::CryptoKeyRSA>(SharedBuffer(record.GetParam(5)));
        } catch (const rdhelper::CException& e) {
            rdhelper::LogException(
                L"ControlCenterImplementationInterface::AccountInfo::Deserialize : could not deserialize signatureKey", e);
        }
    }
    if (const rdhelper::ByteArrayTuple mac = record.GetParam(7); !mac.empty()) {
        try {
            macKey = std::make_shared<rdencrypt::CryptoKeyMAC>(rdencrypt::CryptoKeyMAC::PackedKey, SharedBuffer(mac));
        } catch (const rdhelper::CException& e) {
            rdhelper::LogException(
                L"ControlCenterImplementationInterface::AccountInfo::Deserialize : could not deserialize MAC key", e);
        }
    }
    data8 = record.GetParam(8);
    data9 = record.GetParam(9);
}

rdhelper::ByteArrayTuple AccountInfo::Serialize() const
{
    BCommand record(CommandType, CommandClass);
    record.SetParamU32(1, accountLow);
    record.SetParamU32(2, accountHigh);
    record.SetParamGuid(3, guid);
    record.SetParamU32(6, value6);
    if (signatureKey)
        record.SetParamBuffer(5, signatureKey->ExportFullKey().GetTuple());
    if (!data4.empty())
        record.SetParamBuffer(4, data4);
    if (macKey)
        record.SetParamBuffer(7, macKey->ExportFullKey().GetTuple());
    if (!data8.empty())
        record.SetParamBuffer(8, data8);
    if (!data9.empty())
        record.SetParamBuffer(9, data9);
    return record.Serialize();
}

} // namespace Rondelmark_ManagedDevice

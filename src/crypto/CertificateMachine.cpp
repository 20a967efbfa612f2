#include "crypto/CertificateMachine.h"

#include "core/BCommand.h"
#include "core/LittleEndian.h"

namespace rdencrypt {

CertificateMachine::CertificateMachine(const rdhelper::ByteBuffer& serialized) : Certificate(serialized)
{
    DropUnlessMachine();
}

CertificateMachine::CertificateMachine(const Certificate& certificate) : Certificate(certificate)
{
    DropUnlessMachine();
}

void CertificateMachine::DropUnlessMachine()
{
    if (IsValid() && GetCertificateType().value != CERT_MACHINE)
        Drop();
}

CertificateField<uint32_t> CertificateMachine::GetHalvornID() const
{
    const rdhelper::BCommand& command = Command("CertificateMachine::GetHalvornID");
    return {command.GetParamU32(ParamHalvornID).value, IsFieldSigned(ParamHalvornID)};
}

CertificateField<std::vector<uint32_t>> CertificateMachine::GetProviderIDs() const
{
    const rdhelper::ByteArrayTuple bytes = Command("CertificateMachine::GetProviderIDs").GetParam(ParamProviderIDs);
    CertificateField<std::vector<uint32_t>> ids{{}, IsFieldSigned(ParamProviderIDs)};
    for (uint32_t offset = 0; offset + 4 <= bytes.length; offset += 4)
        ids.value.push_back(rdhelper::ReadLittleEndian<uint32_t>(bytes.data.get() + offset));
    return ids;
}

std::wstring CertificateMachine::ToString() const
{
    std::wstring text = Certificate::ToString();
    if (!IsValid())
        return text + L" No Machine Data";
    text += L" HalvornID: " + std::to_wstring(GetHalvornID().value) + Mark(ParamHalvornID);
    text += L" AdditionalIDs: [ ";
    for (uint32_t id : GetProviderIDs().value)
        text += std::to_wstring(id) + L" ";
    return text + L"]" + Mark(ParamProviderIDs);
}

} // namespace rdencrypt

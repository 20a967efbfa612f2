// Arbitrary bytes as a partner's flow record: taken only at 156 bytes or more, kept byte for byte,
// every field read within the record, and each field written back from what was read gives the
// same reading again.
#include "transport/UdpFlowMessage.h"

#include "core/CCommand.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdasiolib::UdpFlowMessage;
    const auto message = UdpFlowMessage::FromPayload(data, size);
    if (!message) {
        // A refusal is right only below kSize: 155 bytes may be refused, 156 may not.
        if (size >= UdpFlowMessage::kSize)
            std::abort();
        return 0;
    }
    // The size is tested first, so memcmp never reads past the input.
    if (size < UdpFlowMessage::kSize || std::memcmp(message->Bytes().data(), data, UdpFlowMessage::kSize) != 0)
        std::abort();
    // The way through a command must lose nothing: the record read back has to equal the first.
    const rdhelper::CCommand command = message->ToCommand();
    const auto again = UdpFlowMessage::FromCommand(command);
    if (!again || !(*again == *message))
        std::abort();

    const std::string address = message->GetAddressText();
    const std::string local = message->GetLocalAddresses();
    const std::vector<uint16_t> ports = message->GetPorts();
    if (address.size() > UdpFlowMessage::kAddressFieldSize || local.size() > UdpFlowMessage::kLocalAddressesFieldSize ||
        ports.size() > UdpFlowMessage::kMaxPorts)
        std::abort();

    // Starts from the kind alone, so every other field compared below got its value from a setter.
    UdpFlowMessage copy(message->GetKind());
    copy.SetWord(message->GetWord());
    const bool addressFits = copy.SetAddressText(address);
    copy.SetPorts(ports);
    const bool localFits = copy.SetLocalAddresses(local);
    copy.SetValue(message->GetValue());
    copy.SetByteA(message->GetByteA());
    copy.SetByteB(message->GetByteB());
    if (copy.GetKind() != message->GetKind() || copy.GetWord() != message->GetWord() || copy.GetPorts() != ports ||
        copy.GetValue() != message->GetValue() || copy.GetByteA() != message->GetByteA() ||
        copy.GetByteB() != message->GetByteB())
        std::abort();
    // A text read from a full field may be longer than the setter takes. The setter must accept
    // exactly the lengths up to its limit, and the text is compared only if it was accepted.
    if (addressFits != (address.size() <= UdpFlowMessage::kMaxAddressLength) || (addressFits && copy.GetAddressText() != address))
        std::abort();
    // The local addresses follow the same rule with their own limit.
    if (localFits != (local.size() <= UdpFlowMessage::kMaxLocalAddressesLength) ||
        (localFits && copy.GetLocalAddresses() != local))
        std::abort();
    return 0;
}

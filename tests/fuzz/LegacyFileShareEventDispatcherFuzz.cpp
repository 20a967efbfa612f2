// Feeds arbitrary event codes, with the answers the receiver gives, through the file event
// dispatcher. A code of 1 to 21 reaches exactly the callback that stands for it, whose answer
// comes back; any other code reaches none and answers 0.
#include "data/LegacyFileShareEventDispatcher.h"
#include "DataTransceiverFuzzSetup.h"
#include "FuzzInput.h"

using rdfuzz::Check;

namespace {
namespace filesharedispatchfuzz {

namespace dt = rddatatransceiver;

// The codes in the order of the callbacks.
constexpr uint32_t kCodeOfCallback[] = {1, 2, 3, 4, 5, 9, 11, 12, 13, 17, 18, 21, 6, 7, 8, 10, 14, 15, 16, 19, 20};

class Receiver : public dt::LegacyFileShareEventDispatcher {
public:
    int calls = 0;
    uint32_t lastCallback = 0;
    uint32_t answer = 0;

    uint32_t Hit(uint32_t callback)
    {
        ++calls;
        lastCallback = callback;
        return answer;
    }
    uint32_t OnFileEvent1(const dt::LegacyFileEventObject&) override { return Hit(0); }
    uint32_t OnRemoteFileInfosChanged(const dt::LegacyFileEventObject&) override { return Hit(1); }
    uint32_t OnLocalFileInfosChanged(const dt::LegacyFileEventObject&) override { return Hit(2); }
    uint32_t OnTransferStarted(const dt::LegacyFileEventObject&) override { return Hit(3); }
    uint32_t OnTransferProgress(const dt::LegacyFileEventObject&) override { return Hit(4); }
    uint32_t OnTransferFinished(const dt::LegacyFileEventObject&) override { return Hit(5); }
    uint32_t OnTransferAborted(const dt::LegacyFileEventObject&) override { return Hit(6); }
    uint32_t OnFileEvent12(const dt::LegacyFileEventObject&) override { return Hit(7); }
    uint32_t OnFileEvent13(const dt::LegacyFileEventObject&) override { return Hit(8); }
    uint32_t OnTransferReset(const dt::LegacyFileEventObject&) override { return Hit(9); }
    uint32_t OnFileSendFailed(const dt::LegacyFileEventObject&) override { return Hit(10); }
    uint32_t OnDownloadNotAvailable(const dt::LegacyFileEventObject&) override { return Hit(11); }
    uint32_t OnFileEvent6(const dt::LegacyFileEventObject&) override { return Hit(12); }
    uint32_t OnFileEvent7(const dt::LegacyFileEventObject&) override { return Hit(13); }
    uint32_t OnFileEvent8(const dt::LegacyFileEventObject&) override { return Hit(14); }
    uint32_t OnFileEvent10(const dt::LegacyFileEventObject&) override { return Hit(15); }
    uint32_t OnWriteError(const dt::LegacyFileEventObject&) override { return Hit(16); }
    uint32_t OnChosenFileIsDirectory(const dt::LegacyFileEventObject&) override { return Hit(17); }
    uint32_t OnChosenFileTooLarge(const dt::LegacyFileEventObject&) override { return Hit(18); }
    uint32_t OnAccessDenied(const dt::LegacyFileEventObject&) override { return Hit(19); }
    uint32_t OnChosenFileNotAvailable(const dt::LegacyFileEventObject&) override { return Hit(20); }
};

uint32_t U32(rdfuzz::FuzzInput& input)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(input.Byte()) << (8 * i);
    return value;
}

} // namespace filesharedispatchfuzz
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace filesharedispatchfuzz;
    if (size > 1 << 16)
        return 0;
    rdfuzz::FuzzInput input(data, size);
    Receiver receiver;
    while (!input.Empty()) {
        // Small codes are the interesting ones: one byte chooses between them and any 32-bit code.
        const uint8_t choice = input.Byte();
        const uint32_t code = choice < 0xf0 ? choice % 24 : U32(input);
        receiver.answer = U32(input);
        const int before = receiver.calls;
        const uint32_t answered = receiver.GuiUpdaterCallBack(dt::LegacyFileEventObject(code));
        if (code >= 1 && code <= 21) {
            Check(receiver.calls == before + 1 && kCodeOfCallback[receiver.lastCallback] == code);
            Check(answered == receiver.answer);
        } else {
            Check(receiver.calls == before && answered == 0);
        }
    }
    return 0;
}

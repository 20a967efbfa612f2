// The clipboard synchronisation's options for one participant, with the clipboard word the
// participant announced in its information command (parameter 71).
#pragma once

#include "data/DataTransceiverBaseParticipantOptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace rddatatransceiver {

class ParticipantOptionsClipboard : public DataTransceiverBaseParticipantOptions {
public:
    explicit ParticipantOptionsClipboard(std::shared_ptr<DataTransceiverSessionOptions> sessionOptions)
        : DataTransceiverBaseParticipantOptions(KindClipboard, std::move(sessionOptions))
    {
    }

    virtual int32_t GetAnnouncedClipboardValue() const { return m_AnnouncedClipboardValue.load(); }
    virtual void SetAnnouncedClipboardValue(int32_t value) { m_AnnouncedClipboardValue.store(value); }

private:
    std::atomic<int32_t> m_AnnouncedClipboardValue{0};
};

} // namespace rddatatransceiver

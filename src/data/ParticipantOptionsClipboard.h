// The clipboard synchronisation's options for one participant, with the clipboard version the
// participant announced in its information command (parameter 71). Of the base's flags the
// clipboard reads the first as whether the partner wants the common formats and the second as
// whether it accepts files.
#pragma once

#include "data/DataTransceiverBaseParticipantOptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace rddatatransceiver {

class ParticipantOptionsClipboard : public DataTransceiverBaseParticipantOptions {
public:
    static constexpr int32_t kNoClipboardVersion = -1;

    explicit ParticipantOptionsClipboard(std::shared_ptr<DataTransceiverSessionOptions> sessionOptions)
        : DataTransceiverBaseParticipantOptions(KindClipboard, std::move(sessionOptions))
    {
    }

    // kNoClipboardVersion until the partner announced one.
    virtual int32_t GetClipboardVersion() const { return m_ClipboardVersion.load(); }
    virtual void SetClipboardVersion(int32_t version) { m_ClipboardVersion.store(version); }
    // Only a partner that announced a positive version speaks the snapshot protocol; the others
    // get the legacy text.
    bool SupportsSnapshotProtocol() const { return GetClipboardVersion() > 0; }

private:
    std::atomic<int32_t> m_ClipboardVersion{kNoClipboardVersion};
};

} // namespace rddatatransceiver

// A transmitter that sends nothing: it reads what it is handed at once, as the real one would
// send it, and records every transmission, "no data" report and dump file name.
#pragma once

#include "data/ITransmissionData.h"
#include "data/Transmitter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace clipboardtest {

class RecordingTransmitter : public rddatatransceiver::ITransmitter {
public:
    struct Sent {
        uint32_t format = 0;
        int32_t startIndex = 0;
        std::vector<uint8_t> bytes;
        bool readFailed = false;
    };

    void SetTransmissionData(std::shared_ptr<rddatatransceiver::ITransmissionData> data) override
    {
        std::lock_guard guard(m_lock);
        m_data = std::move(data);
        ++dataSets;
    }
    bool HasTransmissionData() const override
    {
        std::lock_guard guard(m_lock);
        return m_data != nullptr;
    }
    void Transmit(uint32_t format, int32_t startIndex, uint32_t) override
    {
        std::lock_guard guard(m_lock);
        Sent sent{format, startIndex, {}, false};
        m_data->Begin();
        if (!m_cacheFilePath.empty())
            m_data->SaveToFile(m_cacheFilePath);
        m_data->SelectItem(startIndex < 0 ? 0 : uint32_t(startIndex));
        uint8_t buffer[4096];
        while (true) {
            uint32_t got = 0;
            const auto result = m_data->Read(buffer, sizeof buffer, got);
            sent.bytes.insert(sent.bytes.end(), buffer, buffer + got);
            if (result != rddatatransceiver::ITransmissionData::Success) {
                sent.readFailed = true;
                break;
            }
            if (got < sizeof buffer)
                break;
        }
        m_data->Close();
        m_data->End();
        m_sent.push_back(std::move(sent));
    }
    void Ack() override {}
    uint64_t GetBytesSent() const override { return 0; }
    void Abort() override {}
    bool IsRunning() const override { return false; }
    void SetCacheFilePath(const std::wstring& path) override
    {
        std::lock_guard guard(m_lock);
        m_cacheFilePath = path;
    }
    void SignalNoData() override
    {
        std::lock_guard guard(m_lock);
        ++noData;
    }
    rdhelper::ParticipantIdentifier GetParticipantIdentifier() const override { return {}; }

    std::vector<Sent> SentItems() const
    {
        std::lock_guard guard(m_lock);
        return m_sent;
    }
    std::wstring CacheFilePath() const
    {
        std::lock_guard guard(m_lock);
        return m_cacheFilePath;
    }

    int noData = 0;
    int dataSets = 0;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<rddatatransceiver::ITransmissionData> m_data;
    std::wstring m_cacheFilePath;
    std::vector<Sent> m_sent;
};

} // namespace clipboardtest

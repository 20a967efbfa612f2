// The cache store of a meeting that the network process routes itself: it keeps nothing. Its
// writer takes no record, so the meeting counts no cached bytes and late subscribers take the live
// packets at once; its reader never reads. The factories make one per request and never fail.
#pragma once

#include "transport/IStreamReader.h"

#include <cstdint>
#include <memory>

namespace rdnetwork {

class CDirectStreamReader : public rdasiolib::IStreamReader {
public:
    CDirectStreamReader(ReadCallback callback, uint32_t sessionNumber, uint32_t streamId);
    void ReadNext() override {}

    uint32_t GetSessionNumber() const { return m_SessionNumber; }
    uint32_t GetStreamId() const { return m_StreamId; }

private:
    const uint32_t m_SessionNumber;
    const uint32_t m_StreamId;
    ReadCallback m_Callback;
};

class CDirectStreamWriter : public rdasiolib::IStreamWriter {
public:
    void Restart() override {}
    bool Append(const rdhelper::CCommand&) override { return false; }
};

class CDirectStreamReaderFactory : public rdasiolib::IStreamReaderFactory {
public:
    std::shared_ptr<rdasiolib::IStreamReader> CreateReader(rdasiolib::IStreamReader::ReadCallback callback,
                                                           uint32_t sessionNumber, uint32_t streamId) override;
};

class CDirectStreamWriterFactory : public rdasiolib::IStreamWriterFactory {
public:
    std::shared_ptr<rdasiolib::IStreamWriter> CreateWriter(uint32_t sessionNumber, uint32_t streamId) override;
};

} // namespace rdnetwork

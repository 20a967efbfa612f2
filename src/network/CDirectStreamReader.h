// The pass-through stream reader and writer that the in-process meeting router gives its meeting
// control: they accept every call and do nothing, so the local participants' streams go straight
// through. The factories make one per request.
#pragma once

#include "transport/IStreamReader.h"

#include <cstdint>
#include <memory>

namespace rdnetwork {

class CDirectStreamReader : public rdasiolib::IStreamReader {
public:
    CDirectStreamReader(DataCallback callback, uint32_t first, uint32_t second);
    void Read() override {}

    uint32_t First() const { return m_First; }
    uint32_t Second() const { return m_Second; }

private:
    const uint32_t m_First;
    const uint32_t m_Second;
    DataCallback m_Callback;
};

class CDirectStreamWriter : public rdasiolib::IStreamWriter {
public:
    void Write(const uint8_t*, uint32_t) override {}
    void Flush() override {}
};

class CDirectStreamReaderFactory : public rdasiolib::IStreamReaderFactory {
public:
    std::shared_ptr<rdasiolib::IStreamReader> CreateReader(rdasiolib::IStreamReader::DataCallback callback,
                                                           uint32_t first, uint32_t second) override;
};

class CDirectStreamWriterFactory : public rdasiolib::IStreamWriterFactory {
public:
    std::shared_ptr<rdasiolib::IStreamWriter> CreateWriter() override;
};

} // namespace rdnetwork

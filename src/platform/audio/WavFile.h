// WAV files as the file audio back end reads and writes them: a reader of 16-bit PCM and 32-bit
// float files that gives float samples, and a writer of 16-bit PCM whose header counts what was
// written each time it is flushed. The reader takes any file, so its chunks are checked against
// the file's size before they are used.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace rdplatform {

class WavReader {
public:
    WavReader() = default;
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    // Reads the header; false with the reason in Error() when the file is none we read.
    bool Open(const std::filesystem::path& path);
    // The same from bytes in memory (the parser's fuzz target and tests).
    bool OpenBytes(const void* bytes, size_t size);
    const std::string& Error() const { return m_error; }

    uint32_t SampleRate() const { return m_sampleRate; }
    uint32_t Channels() const { return m_channels; }
    uint64_t Frames() const { return m_dataBytes / m_frameBytes; }

    // Up to `frames` frames of interleaved samples in [-1, 1] (16-bit samples divided by 32767);
    // fewer at the end of the data, 0 after it.
    size_t Read(float* samples, size_t frames);

private:
    bool ParseHeader();

    std::FILE* m_file = nullptr;
    std::string m_error;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    uint32_t m_frameBytes = 1;
    bool m_float = false;
    uint64_t m_dataBytes = 0;
    uint64_t m_readBytes = 0;
};

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or empties) the file; false with the reason in Error().
    bool Create(const std::filesystem::path& path, uint32_t sampleRate, uint32_t channels);
    const std::string& Error() const { return m_error; }
    bool IsOpen() const { return m_file != nullptr; }
    uint32_t SampleRate() const { return m_sampleRate; }
    uint32_t Channels() const { return m_channels; }

    // Float samples in [-1, 1] become 16-bit samples, rounded and limited to the range.
    void WriteFloat(const float* samples, size_t count);
    void WriteInt16(const int16_t* samples, size_t count);
    // Writes the sizes into the header and pushes the file's buffer out.
    void Flush();

private:
    std::FILE* m_file = nullptr;
    std::string m_error;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    uint64_t m_dataBytes = 0;
};

} // namespace rdplatform

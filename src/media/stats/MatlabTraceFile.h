// The writer of one jitter trace file: a script for a numerical tool that defines one matrix
// variable, one row of integers per event, with comment lines naming the columns. Files live in
// the log folder or the private per-user folder (TraceFileLocation), are created owner-only
// without following links, and stop taking rows at their size bound so that a long session
// cannot fill the disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace rdmultimedia {

// The part that does not depend on the row width.
class TraceFileWriter {
public:
    TraceFileWriter(std::wstring variableName, bool enabled);
    ~TraceFileWriter();
    TraceFileWriter(const TraceFileWriter&) = delete;
    TraceFileWriter& operator=(const TraceFileWriter&) = delete;

    // Replaces an existing file. False when not enabled or the file cannot be made.
    bool Open(const std::filesystem::path& path);
    bool IsOpen() const { return m_fd >= 0; }
    void WriteText(const std::wstring& text);
    void WriteHeader();
    void WriteColumnName(const std::wstring& name);
    void WriteRow(const int32_t* values, std::size_t count);
    uint64_t GetWrittenBytes() const { return m_written; }
    // The size bound of the file, from its setting when it was opened.
    uint64_t GetBound() const { return m_bound; }
    bool IsTruncated() const { return m_truncated; }

    // Where a trace of this name and suffix goes: "JBB_" + name + suffix in the log folder. The
    // name keeps only [A-Za-z0-9._-]; empty becomes "std"; one with a path separator or ".." is
    // refused (empty result), since names are built from texts a partner may choose. No log line:
    // the caller says what it was for.
    static std::optional<std::filesystem::path> TracePath(const std::wstring& traceName, const std::wstring& suffix);
    static std::optional<std::wstring> CleanTraceName(const std::wstring& traceName);

private:
    // Everything but the closing "];" stays within the bound.
    void Put(const std::string& text, bool isRow);

    const std::wstring m_variableName;
    const bool m_enabled;
    int m_fd = -1;
    uint64_t m_written = 0;
    uint64_t m_bound = 0;
    bool m_truncated = false;
};

template <std::size_t Columns>
class MatlabTraceFile {
public:
    using Row = std::array<int32_t, Columns>;

    MatlabTraceFile(std::wstring variableName, bool enabled) : m_writer(std::move(variableName), enabled), m_enabled(enabled) {}

    bool Open(const std::filesystem::path& path) { return m_writer.Open(path); }
    bool IsOpen() const { return m_writer.IsOpen(); }
    void WriteText(const std::wstring& text) { m_writer.WriteText(text); }
    void WriteHeader() { m_writer.WriteHeader(); }
    void WriteColumnNames(const std::array<std::wstring, Columns>& names)
    {
        if (!m_enabled)
            return;
        for (const auto& name : names)
            m_writer.WriteColumnName(name);
    }
    void WriteRow(const Row& row)
    {
        if (m_enabled)
            m_writer.WriteRow(row.data(), row.size());
    }
    const TraceFileWriter& Writer() const { return m_writer; }

private:
    TraceFileWriter m_writer;
    const bool m_enabled;
};

} // namespace rdmultimedia

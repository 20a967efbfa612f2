// Where the voice path's trace files go and how they are opened. Files go into the log folder,
// or where that cannot be written into a private per-user folder ($XDG_RUNTIME_DIR, else one made
// with mkdtemp, mode 0700); they are opened owner-only without following a link, and a file that
// another user owns is refused. Names are cut to [A-Za-z0-9._-], as stream and trace names come
// from texts a partner may choose. Every trace stops at the size bound of its setting.
#pragma once

#include <cstdint>
#include <string>

namespace rdmultimedia {

namespace TraceFileLocation {

// The name with every character outside [A-Za-z0-9._-] left out.
std::wstring CutName(const std::wstring& name);

// The private per-user folder, made on first use; empty when none can be had.
std::string PrivateFolder();

// Opens folder/fileName (appending, or emptied when `truncate`); -1, with a line, for a link,
// a file of another user, or anything else than a regular file.
int OpenIn(const std::string& folder, const std::string& fileName, bool truncate);

// The log folder first, then the private folder; the lines of a failed attempt are logged.
// The path of the opened file goes to `path`. -1 when neither can be written.
int Create(const std::wstring& fileName, bool truncate, std::string& path);

// The bound of one trace file in bytes ("MultiMedia\AudioJitterTraceMaxMB", 64 MiB by default).
uint64_t SizeBound();

} // namespace TraceFileLocation

} // namespace rdmultimedia

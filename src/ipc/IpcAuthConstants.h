// The two 16-byte constants of the local IPC's challenge and answer: the service mixes the first
// into its answer, a connecting process the second into its own. Every process of one machine
// must hold the same pair; the shipped pair is the default of two machine settings that an
// administrator may replace, and that other processes cannot change.
#pragma once

#include "core/ByteArrayTuple.h"

#include <array>
#include <cstdint>

namespace rdinterprocessbase {

using IpcAuthConstant = std::array<uint8_t, 16>;

enum class IpcAuthConstantKind { Service, Client };

IpcAuthConstant GetBuiltInIpcAuthConstant(IpcAuthConstantKind kind);
IpcAuthConstant GetIpcAuthConstant(IpcAuthConstantKind kind);
// Replaces the constant for the rest of the process; refused with a log line (false) unless the
// value is exactly 16 bytes.
bool SetIpcAuthConstant(IpcAuthConstantKind kind, const rdhelper::ByteArrayTuple& value);

} // namespace rdinterprocessbase

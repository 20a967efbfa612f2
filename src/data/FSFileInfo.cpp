#include "data/FSFileInfo.h"

#include <atomic>

namespace rddatatransceiver::FileSharing {

namespace {
namespace fsfileinfo {

// Controllers make file infos on the main thread and the transceivers' threads alike.
std::atomic<uint32_t> g_lastId{0};

} // namespace fsfileinfo
} // namespace

FSFileInfo::FSFileInfo() : m_id(fsfileinfo::g_lastId.fetch_add(1) + 1) {}

FSFileInfo::FSFileInfo(const std::shared_ptr<const FSFileInfo>& source) : m_id(source ? source->GetID() : 0) {}

} // namespace rddatatransceiver::FileSharing

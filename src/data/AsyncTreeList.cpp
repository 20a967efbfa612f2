#include "data/AsyncTreeList.h"

#include "core/Logging.h"
#include "data/AsyncTreeListThreadLinux.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

CAsyncTreeList::CAsyncTreeList(void* userData, TreeListCallback callback) : m_userData(userData), m_callback(callback)
{
}

CAsyncTreeList::~CAsyncTreeList()
{
    if (!m_listings.empty())
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"AsyncTreeList: deleting %1% left over instances") % m_count);
    // Each listing frees itself once its thread has ended.
    for (ITreeListThread* listing : m_listings)
        listing->Release();
    m_listings.clear();
}

bool CAsyncTreeList::StartListing(uint32_t listingId, const LegacyFileInfoGroup& group)
{
    auto* listing = new CAsyncTreeListThreadLinux(this, listingId);
    if (!listing->Init(group)) {
        delete listing;
        return false;
    }
    listing->Start();
    m_listings.push_back(listing);
    ++m_count;
    return true;
}

} // namespace rddatatransceiver

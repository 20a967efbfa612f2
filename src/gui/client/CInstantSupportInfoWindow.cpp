#include "gui/client/CInstantSupportInfoWindow.h"

#include "core/Logging.h"
#include "session/CConnectParam.h"
#include "session/HelperFuncs.h"
#include "session/IMessageBox.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"

#include <boost/format.hpp>

#include <utility>

namespace rdgui {

namespace LogLevel = rdhelper::LogLevel;

CInstantSupportInfoWindow::CInstantSupportInfoWindow(std::wstring text) : m_text(std::move(text)) {}

CInstantSupportInfoWindow::~CInstantSupportInfoWindow()
{
    if (const auto box = std::exchange(m_box, nullptr))
        CMainThreadCall::RunOrPost([box] { box->Close(); });
}

void CInstantSupportInfoWindow::Show()
{
    std::lock_guard lock(m_lock);
    if (m_closed || m_shown.load())
        return;
    m_shown.store(true);
    // The network side's text: one bounded log line.
    RD_LOG(LogLevel::Info, boost::wformat(L"CInstantSupportInfoWindow: waiting room: %1%") %
                               rdclientbase::HelperFuncs::LogField(m_text, rdshared::CConnectParam::kMaxLogFieldLength));
    const auto views = IDialogViews::Registered();
    m_box = views ? views->CreateMessageBox() : nullptr;
    if (!m_box)
        return;
    m_box->SetMessage(m_text);
    m_box->Show();
}

void CInstantSupportInfoWindow::SetCloseFlag(int flag)
{
    m_closeFlag.store(flag);
    if (flag != 1)
        return;
    std::shared_ptr<rdshared::IMessageBox> box;
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        m_shown.store(false);
        box = std::exchange(m_box, nullptr);
    }
    if (box)
        CMainThreadCall::RunOrPost([box] { box->Close(); });
}

} // namespace rdgui

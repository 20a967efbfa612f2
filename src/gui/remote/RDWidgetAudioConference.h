// The audio-conference widget as the partner's telephone-conference data reaches it: the errors of
// the dial-in service, the conference's session number and dial-in numbers, a further text and the
// state of the call. The widget framework implements it.
#pragma once

#include "gui/remote/IRDWidget.h"
#include "settings/CountryPhoneData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class CServerClientBaseGUI;

class RDWidgetAudioConference : public IRDWidget {
public:
    // The call states: 2 also switches the widget's call display on.
    static constexpr int32_t kCallStateUnknown = 4;

    virtual void ReportSessionNumberError() = 0;
    virtual void ReportPhoneTableError() = 0;
    virtual void SetSessionNumber(const std::wstring& number) = 0;
    virtual void SetPhoneTable(const std::vector<rdhelper::CountryPhoneData>& table) = 0;
    virtual void SetConferenceText(const std::wstring& text) = 0;
    virtual void SetCallState(int32_t state) = 0;

    // A meeting's conference information, as the session's handler stored it.
    virtual void ReceivedConferenceInfo(const rdhelper::BCommand&) {}
    // The partner's telephone-conference command (type 48) on the incoming session it arrived on.
    virtual void ReceivedPartnerConferenceCommand(const rdhelper::BCommand&,
                                                  const std::shared_ptr<CServerClientBaseGUI>&)
    {
    }
};

} // namespace rdgui

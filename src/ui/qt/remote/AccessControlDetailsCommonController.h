// The details dialog of one access-control record: six rows for an outgoing record, a seventh for
// changing sides on an incoming one, and a caption that names a preset type. The controller edits
// a copy of the wrapper it is given; the caller reads that copy back after OK.
#pragma once

#include "ui/qt/remote/AccessControlDetailsBaseController.h"

#include <memory>

namespace rdgui {

class AccessControlDetailsCommonController : public AccessControlDetailsBaseController {
    Q_OBJECT

public:
    explicit AccessControlDetailsCommonController(QObject* parent = nullptr);
    ~AccessControlDetailsCommonController() override;

    // The controller's own copy (an outgoing record of type 0 until one is given).
    AccessControlWrapper* accessControl() const { return m_accessControl.get(); }
    void setAccessControl(const AccessControlWrapper& accessControl);
    AccessControlWrapper* commonAccessControl() const { return accessControl(); }

protected:
    Entries createEntries() override;
    const AccessControlWrapper* shownAccessControl() const override { return m_accessControl.get(); }
    void viewOnlyDidChange() override;

private:
    void Watch();

    std::unique_ptr<AccessControlWrapper> m_accessControl;
};

} // namespace rdgui

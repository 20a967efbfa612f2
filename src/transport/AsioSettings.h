// The settings of the transport library: client settings bound to the machine domain. The
// network side's machine settings derive from it and serve as the transport's settings.
#pragma once

#include "session/ClientSettings.h"

namespace rdasiolib {

class AsioSettings : public rdclientbase::ClientSettings {
public:
    AsioSettings();
    ~AsioSettings() override;

    // Whether this process runs as an installed product; the machine settings decide.
    virtual bool IsInstalledOperation() const;
};

} // namespace rdasiolib

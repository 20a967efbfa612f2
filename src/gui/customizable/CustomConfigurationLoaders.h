// Loading custom configurations: one folder, or the newest of several candidate folders (the
// shipped folder first, then the user's). An empty pointer means no usable configuration.
#pragma once

#include "gui/customizable/ICustomConfiguration.h"

#include <memory>
#include <string>
#include <vector>

namespace rdcustomizable {

std::shared_ptr<ICustomConfiguration> CreateConfiguration(const std::wstring& folder,
                                                          const std::vector<std::wstring>& moduleNames,
                                                          bool withoutSignature);

// The usable configuration with the greatest revision; on equal revisions the earlier folder.
std::shared_ptr<ICustomConfiguration> FindNewestConfiguration(const std::vector<std::wstring>& folders,
                                                              const std::vector<std::wstring>& moduleNames,
                                                              bool withoutSignature);
// The same among the configurations whose "id" is the id their folders were named by: another
// one found there is skipped with a log line. (The updater takes the foreign ones too, to delete
// them.)
std::shared_ptr<ICustomConfiguration> FindNewestConfiguration(const std::vector<std::wstring>& folders,
                                                              const std::vector<std::wstring>& moduleNames,
                                                              bool withoutSignature, const std::wstring& expectedId);

} // namespace rdcustomizable

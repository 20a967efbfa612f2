// Where the installed product and its helper are: the program folder of the running executable,
// the installation prefix above it, the helper program beside the application and the root
// helper's socket. The GUI and the helper find each other through these alone.
#pragma once

#include <filesystem>

namespace rdhelper {

class HelperInstallation {
public:
    static constexpr const char* kHelperProgram = "rondelmark-helper";
    static constexpr const char* kSocketName = "helper.socket";

    // The folder of the running executable (from /proc/self/exe, links resolved); empty when
    // it cannot be read.
    static std::filesystem::path ProgramFolder();
    // The folder above ProgramFolder(): <prefix>/bin/rondelmark has the prefix <prefix>.
    static std::filesystem::path Prefix();
    // The helper program beside the running executable.
    static std::filesystem::path HelperProgram();
    // The root helper's socket, in the machine's helper folder.
    static std::filesystem::path SocketPath();
};

} // namespace rdhelper

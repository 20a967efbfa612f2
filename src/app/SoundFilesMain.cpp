// sound_files FOLDER: writes the program's sounds into FOLDER, as the build does beside the program.
#include "ui/kit/SoundFiles.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: sound_files FOLDER\n", stderr);
        return 2;
    }
    std::string why;
    if (!rdgui::WriteSoundFiles(argv[1], &why)) {
        std::fprintf(stderr, "sound_files: %s\n", why.c_str());
        return 1;
    }
    return 0;
}

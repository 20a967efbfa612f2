// Indexes arbitrary bytes as a Y4M file and checks that every picture it accepts lies whole
// within the file and has a size the player takes.
#include "platform/camera/Y4mFileCamera.h"

#include "FuzzFolder.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path folder = rdfuzz::MakeFuzzFolder("rd-fuzz-y4m");
    const std::filesystem::path file = folder / "clip.y4m";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto result = rdplatform::Y4mFileCamera::ReadIndex(file);
    if (!result.ok)
        return 0;
    const auto& index = result.index;
    rdfuzz::Require(index.width > 0 && index.width <= rdplatform::Y4mFileCamera::kMaxSide);
    rdfuzz::Require(index.height > 0 && index.height <= rdplatform::Y4mFileCamera::kMaxSide);
    rdfuzz::Require(!index.frames.empty() && index.frames.size() <= rdplatform::Y4mFileCamera::kMaxFrames);
    for (const uint64_t offset : index.frames)
        rdfuzz::Require(offset + index.FrameBytes() <= size);
    return 0;
}

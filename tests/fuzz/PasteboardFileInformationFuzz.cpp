// Feeds a partner's file list to the receiving side's tree: whatever the bytes, the tree holds
// only regular files and folders, every name can stand for one file in a folder (no path, no
// "." or ".."), files hold nothing, and the list made of the tree again reads back as the same
// tree.
#include "clipboard/PasteboardFileInformation.h"
#include "DataTransceiverFuzzSetup.h"

#include <cstring>
#include <string>
#include <vector>

using rdfuzz::Check;

namespace {

namespace dt = rddatatransceiver;
using Info = dt::PasteboardFileInformation;

// The tree as text, checking each node on the way: kind, name, index and size, children after.
void Describe(const Info& node, std::string& out)
{
    const bool file = node.GetFileAttributes().type == Info::FileType::Regular;
    Check(file || node.GetFileAttributes().type == Info::FileType::Folder);
    Check(Info::IsAcceptableName(node.GetFileName()));
    Check(!file || node.GetContents().empty());
    Check(!node.GetDestination());
    out += (file ? "f " : "d ") + node.GetFileName() + " " + std::to_string(node.GetIndex()) + " " +
           std::to_string(node.GetFileAttributes().size.value_or(0)) + "\n";
    for (const Info::Ptr& child : node.GetContents())
        Describe(*child, out);
    out += "end\n";
}

std::string Describe(const Info::List& roots)
{
    std::string out;
    for (const Info::Ptr& root : roots)
        Describe(*root, out);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    rdhelper::ByteArrayTuple input = rdhelper::ByteArrayTuple::Allocate(uint32_t(size));
    if (size)
        std::memcpy(input.data.get(), data, size);
    const Info::List roots = Info::PasteboardInformationWithData(input);
    const std::string tree = Describe(roots);
    const Info::List again = Info::PasteboardInformationWithData(Info::DataWithPasteboardInformation(roots));
    Check(Describe(again) == tree);
    return 0;
}

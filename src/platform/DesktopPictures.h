// The desktop picture of each screen, as the desktop environment shows it: read, and replaced
// by another picture with its display options. Which desktop environment holds the pictures
// differs from machine to machine, so the default form knows no screen and changes nothing; a
// desktop-specific form (or a test's) is put in place with Set.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdplatform {

class DesktopPictures {
public:
    // Display options of a picture by name (scaling, placement, fill colour), as texts.
    using Options = std::map<std::string, std::string>;
    static constexpr const char* kFillColorOption = "FillColor";

    virtual ~DesktopPictures() = default;

    // The numbers of the screens, in the desktop's order.
    virtual std::vector<uint32_t> Screens() const = 0;
    // The URL of the screen's picture; nothing when it shows none or the screen is unknown.
    virtual std::optional<std::string> PictureUrl(uint32_t screen) const = 0;
    virtual std::optional<Options> PictureOptions(uint32_t screen) const = 0;
    // False when the screen is unknown or the desktop refused the picture.
    virtual bool SetPicture(uint32_t screen, const std::string& url, const Options& options) = 0;

    // The process's form: the one that does nothing unless another was set.
    static std::shared_ptr<DesktopPictures> Current();
    // Empty puts the form that does nothing back.
    static void Set(std::shared_ptr<DesktopPictures> pictures);
};

} // namespace rdplatform

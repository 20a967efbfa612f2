// Reads arbitrary bytes as the account pictures' metadata file and checks that every picture it
// takes is named in our own form, so that no entry can point outside the cache folder.
#include "ui/account/AccountPictureStorage.h"

#include <json/json.h>

#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    Json::Value root;
    std::string errors;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    if (!Json::parseFromStream(builder, stream, &root, &errors))
        return 0;
    rdgui::AccountPicturesMap accounts;
    rdgui::AccountPictureStorage().ReadPicturesFromRoot(root, accounts, "fuzz");
    for (const auto& [id, account] : accounts)
        for (const auto& [edge, picture] : account.pictures)
            if (!rdgui::AccountPictureStorage::IsPictureFileName(picture.fileName) || picture.mimeType.empty())
                std::abort();
    return 0;
}

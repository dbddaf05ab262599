#pragma once

#include <string>

namespace tessellor::platform {

// Process-wide texts fixed once at start-up, before any other thread exists, and only read
// afterwards (the update checker reads them from its own thread).
struct AppTexts {
    std::string company;
    std::string product;
    std::string title;    // company + " - " + product
    std::string version;  // "major.minor" of the file version
};

void setAppTexts(AppTexts texts);

const std::string& AppCompany();
const std::string& AppProduct();
const std::string& AppTitle();
const std::string& AppVersion();

}  // namespace tessellor::platform

/*
 * Holds one process-wide set of texts in a function-local static; the setter replaces the whole
 * set, and the getters return references into it without copying.
 */
#include "platform/app_texts.h"

#include <utility>

namespace tessellor::platform {

namespace {
AppTexts& texts() {
    static AppTexts instance;
    return instance;
}
}  // namespace

void setAppTexts(AppTexts value) {
    texts() = std::move(value);
}

const std::string& AppCompany() {
    return texts().company;
}
const std::string& AppProduct() {
    return texts().product;
}
const std::string& AppTitle() {
    return texts().title;
}
const std::string& AppVersion() {
    return texts().version;
}

}  // namespace tessellor::platform

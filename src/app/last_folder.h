#pragma once

#include <QString>

namespace tessellor::app {

// The folder most recently added as a source or chosen for output; every folder dialog
// starts there. In memory only, empty at start.
inline QString& LastFolder() {
    static QString folder;
    return folder;
}

}  // namespace tessellor::app

#pragma once

#include <QString>

namespace tessellor::app {

// The folder most recently chosen for output; the output folder dialog starts there. Empty on
// a first start, then kept from one run to the next with the window's other choices.
inline QString& LastFolder() {
    static QString folder;
    return folder;
}

// The folder most recently added as a source, or holding the files last added; the source
// dialogs start there. Kept apart from LastFolder, so that adding pictures does not move where
// the tiles go.
inline QString& LastSourceFolder() {
    static QString folder;
    return folder;
}

}  // namespace tessellor::app

#pragma once

#include "split/split_run.h"

class QWidget;

namespace tessellor::app {

// Runs a split on a worker thread while `window` keeps repainting but takes no input, with
// the busy cursor. A run that lasts longer than half a second shows a progress dialog whose
// Cancel stops it after the tile being written. Returns when the run has ended; its error,
// if any, is thrown here. Returns false when the user cancelled.
bool runSplitWithProgress(QWidget* window, const split::SplitJob& job,
                          const split::PictureOpener& open);

}  // namespace tessellor::app

#pragma once

#include <cstddef>

namespace tessellor::split {

// Raises the soft limit on open files to the hard one, as servers do at start; where it cannot
// be raised the soft limit stays. Call once, before threads start.
void raiseOpenFileLimit();

// How many more files this process may open: the soft limit less the files open now and a
// margin for the rest of the program (the window, a preview being read, the manifest).
std::size_t openFileBudget();

}  // namespace tessellor::split

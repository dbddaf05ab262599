#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "split/split_run.h"

namespace tessellor::cli {

// A command line that does not follow the usage; its message says what is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Arguments {
    bool help = false;
    bool version = false;
    bool info = false;       // list the sizes of the sources instead of cutting them
    bool keepGoing = false;  // a picture that fails is reported and passed over
    bool nulEnded = false;   // records on standard output end in NUL, not a newline
    split::SplitJob job;     // sources still as given: files or folders
    std::vector<std::string> sources;
};

// Reads the arguments after the program name.
Arguments parseArguments(const std::vector<std::string>& arguments);

// The text --help prints, its list of formats and their quality taken from the codec table.
std::string usage();

}  // namespace tessellor::cli

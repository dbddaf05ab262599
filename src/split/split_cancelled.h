#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace tessellor::split {

// Thrown when the user stopped a run; it carries no message to show. `picture` is the source
// that was being cut, none of whose tiles were kept; empty when the run stopped between pictures.
class SplitCancelled : public base::Error {
public:
    explicit SplitCancelled(std::string picture = {})
        : base::Error("The split was cancelled."), m_picture(std::move(picture)) {}
    const std::string& picture() const { return m_picture; }

private:
    std::string m_picture;
};

}  // namespace tessellor::split

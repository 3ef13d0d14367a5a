#pragma once
// "Save a screenshot to a file": the next finished frame goes to a PNG file.
#include <string>

namespace kel::screenshot {

// Relative paths are taken from the data directory. Headless runs have no
// picture: the request is logged and nothing is written.
void capture(const std::string& path);

struct Backend {
    virtual ~Backend() = default;
    virtual void capture(const std::string& path) = 0;
};
void attach_backend(Backend* b);

}  // namespace kel::screenshot

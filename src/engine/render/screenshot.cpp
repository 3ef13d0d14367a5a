/*
 * Hands screenshot requests to the attached backend, or logs them when there is none.
 */
#include "engine/render/screenshot.h"

#include <filesystem>

#include "engine/core/log.h"
#include "engine/platform/paths.h"

namespace kel::screenshot {
namespace {
Backend* g_backend = nullptr;
}

void capture(const std::string& path) {
    std::filesystem::path p(path);
    // Done before the backend check, so the log line names the resolved path too.
    if (p.is_relative()) p = paths::data_dir() / p;
    if (!g_backend) {
        log::info("screenshot: no picture in a headless run (" + p.string() + ")");
        return;
    }
    g_backend->capture(p.string());
}

void attach_backend(Backend* b) { g_backend = b; }

}  // namespace kel::screenshot

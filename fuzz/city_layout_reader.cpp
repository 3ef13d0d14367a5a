// The four city layout files, damaged any way: reading either gives a layout
// error or a layout whose written form reads back to the very same files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "content/city/layout.h"
#include "engine/core/log.h"
#include "layout_input.h"
#include "scratch_dir.h"

using namespace kel;
using namespace kel::content::city;

namespace {

void write_all(const std::filesystem::path& dir, const std::vector<std::string_view>& texts) {
    for (size_t i = 0; i < std::size(kLayoutFiles); ++i) fuzz::write_file(dir / kLayoutFiles[i], texts[i]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log::set_quiet(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto dir = fuzz::fresh_dir("city");
    write_all(dir, fuzz::split_files(data, size, std::size(kLayoutFiles)));
    Layout layout;
    try {
        layout = load_layout(dir);
    } catch (const LayoutError&) {
        return 0;
    }
    // What the reader took in, the writer must put out in a form it reads again.
    std::vector<std::string> written = layout_texts(layout);
    write_all(dir, {written.begin(), written.end()});
    std::vector<std::string> rewritten;
    try {
        rewritten = layout_texts(load_layout(dir));
    } catch (const LayoutError& e) {
        std::fprintf(stderr, "a layout that was read cannot be read once written: %s\n", e.what());
        std::abort();
    }
    if (rewritten != written) {
        std::fprintf(stderr, "a written layout changes when read and written again\n");
        std::abort();
    }
    return 0;
}

// A network message as another machine may send it: whatever the bytes, the
// reader never crashes, and what it accepts is written back to the same bytes
// and read again to the same message.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "engine/core/log.h"
#include "engine/network/wire.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kel::log::set_quiet(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    std::optional<kel::net::Message> m = kel::net::decode(in);
    if (!m) return 0;
    std::vector<uint8_t> out = kel::net::encode(*m);
    std::optional<kel::net::Message> again = kel::net::decode(out);
    if (!again || !(*again == *m)) {
        std::fprintf(stderr, "an accepted message did not survive a round trip\n");
        std::abort();
    }
    // Every message has one spelling: an exact parse writes back the same bytes.
    if (out.size() != size || !std::equal(out.begin(), out.end(), data)) {
        std::fprintf(stderr, "an accepted message was written back differently (%zu bytes from %zu)\n", out.size(),
                     size);
        std::abort();
    }
    return 0;
}

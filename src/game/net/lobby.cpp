/*
 * Makes names sent by other devices fit to show, and takes name lists apart. clean_player_name
 * walks the raw bytes one UTF-8 sequence at a time, with utf8_length as its test, then trims and
 * shortens. The two list functions read the same line-based text, but split_name_list drops empty
 * lines while clients_in_list counts every break.
 */
#include "game/net/lobby.h"

#include "game/state/shared_state.h"
#include "game/state/stored_settings.h"

namespace kel::game {

namespace {

// Length of the UTF-8 sequence at s[i], 0 when it is not a whole, valid one.
size_t utf8_length(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xC3 shifted right by 5 is 6, so two bytes.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return 0;
    return n;
}

}  // namespace

std::string clean_player_name(std::string_view raw) {
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        size_t n = utf8_length(raw, i);
        if (n == 0) {  // a stray byte: skipped
            ++i;
            continue;
        }
        const auto b = static_cast<unsigned char>(raw[i]);
        const auto b1 = n > 1 ? static_cast<unsigned char>(raw[i + 1]) : 0;
        bool control = b < 0x20 || b == 0x7F || (b == 0xC2 && b1 >= 0x80 && b1 <= 0x9F);
        bool mark = b == '<' || b == '>';
        if (!control && !mark) out.append(raw.substr(i, n));
        i += n;
    }
    size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    // Cut after the first trim, so leading blanks use up none of the limit; the cut can itself end
    // on a blank, hence the second trim.
    out = utf8_prefix(out, size_t(kPlayerNameMax));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<std::string> split_name_list(std::string_view list) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < list.size()) {
        size_t nl = list.find('\n', at);
        if (nl == std::string_view::npos) nl = list.size();
        if (nl > at) out.emplace_back(list.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

int clients_in_list(std::string_view list) {
    // Four names give four breaks, so five pieces and a result of 3; an empty list gives -1.
    int pieces = 1;
    for (char c : list) pieces += c == '\n';
    return pieces - 2;
}

}  // namespace kel::game

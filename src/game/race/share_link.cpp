/*
 * Builds the share link in steps: the message is encoded byte by byte, its own escaped spaces are
 * restored, and the result is joined to the host.
 */
#include "game/race/share_link.h"

namespace kel::game {

std::string form_url_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    // The bytes must be unsigned: a negative value would index outside `hex`. UTF-8 "é" becomes
    // "%C3%A9".
    for (unsigned char c : s) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '*';
        if (keep) {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string share_message_query(const std::string& message) {
    std::string m = form_url_encode(message);
    // Encoding turns a "%20" in the message into "%2520"; this turns it back and resumes after the
    // replacement.
    for (size_t at = m.find("%2520"); at != std::string::npos; at = m.find("%2520", at + 3)) m.replace(at, 5, "%20");
    return m;
}

std::string share_url(const std::string& host, const std::string& encoded_message) {
    std::string h = host;
    while (!h.empty() && h.back() == '/') h.pop_back();
    return h + "/intent/tweet?text=" + encoded_message + "&amp;lang=" + form_url_encode("en");
}

}  // namespace kel::game

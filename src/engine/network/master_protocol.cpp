/*
 * Turns master-server messages into bytes and back. encode() visits the variant and lets a Writer
 * lay down the type byte and then the fields; decode() reads the same order through a Reader that
 * checks the length before each field, and gives a message only when the whole input was used up.
 * The two must change together, since nothing in the bytes names a field. The writer cuts a text
 * that is over its cap, while the reader refuses it, so both sides need the same caps.
 */
#include "engine/network/master_protocol.h"

#include <algorithm>
#include <type_traits>

#include "engine/network/udp_socket.h"

namespace kel::master {

namespace {

// The first `cap` bytes of `s`, never splitting a character.
std::string cut(const std::string& s, size_t cap) {
    if (s.size() <= cap) return s;
    // s[n] is the first byte left out, so stepping back while it is a continuation byte ends the
    // cut before a whole character. With cap 32 and a three-byte character at bytes 31 to 33,
    // s[32] is a continuation byte and s[31] a lead byte, so 31 bytes are kept.
    size_t n = cap;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

class Writer {
public:
    explicit Writer(MsgType t) { out_.push_back(static_cast<uint8_t>(t)); }
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) {
        // Low byte first: the default port 23466 is 0x5BAA and goes out as AA 5B.
        out_.push_back(static_cast<uint8_t>(v & 0xFF));
        out_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void text(const std::string& s, size_t cap) {
        std::string t = cut(s, cap);
        // One length byte is enough because the largest cap in use, kMaxComment, is 128. A cap
        // above 255 would need a wider length here and in Reader::text().
        out_.push_back(static_cast<uint8_t>(t.size()));
        out_.insert(out_.end(), t.begin(), t.end());
    }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    std::vector<uint8_t> out_;
};

// Reads fields in order and returns false when one does not fit. A failed read may already have
// moved at_ or filled its output, so callers stop at the first failure and discard the message.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}
    bool u8(uint8_t& v) {
        if (at_ + 1 > b_.size()) return false;
        v = b_[at_++];
        return true;
    }
    bool u16(uint16_t& v) {
        if (at_ + 2 > b_.size()) return false;
        v = static_cast<uint16_t>(b_[at_] | (b_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool text(std::string& s, size_t cap, bool allow_empty = true) {
        uint8_t n = 0;
        // u8() has already moved at_ past the length byte, so at_ + n is the end of the text
        // itself. A length over the cap is refused even when the bytes are there.
        if (!u8(n) || n > cap || at_ + n > b_.size() || (n == 0 && !allow_empty)) return false;
        s.assign(reinterpret_cast<const char*>(b_.data() + at_), n);
        at_ += n;
        return clean_text(s);
    }
    bool done() const { return at_ == b_.size(); }

private:
    std::span<const uint8_t> b_;
    size_t at_ = 0;
};

}  // namespace

const char* refusal_name(Refusal r) {
    switch (r) {
        case Refusal::too_many_types: return "too many game types";
        case Refusal::too_many_hosts: return "too many hosts of this game type";
    }
    // Reached only by a value cast from outside the enum.
    return "refused";
}

bool clean_text(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return false;
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence. A stray continuation byte such as 0x80,
        // or a lead of 0xF8 and up, gives 0 and is refused.
        size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For C3 A9 this leaves 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
        uint32_t cp = c & (0xFF >> (len + 1));
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode are not text.
        static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 AF, for example, decodes to 0x2F, which is below kMin[2] = 0x80, so a character has
        // only one accepted spelling.
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x80 && cp < 0xA0) return false;  // C1 controls
        i += len;
    }
    return true;
}

std::vector<uint8_t> encode(const Message& m) {
    return std::visit(
        [](const auto& v) -> std::vector<uint8_t> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Register>) {
                Writer w(MsgType::register_host);
                w.text(v.game_type, kMaxGameType);
                w.text(v.game_name, kMaxGameName);
                w.text(v.comment, kMaxComment);
                w.u16(v.port);
                return w.take();
            } else if constexpr (std::is_same_v<T, Unregister>) {
                return Writer(MsgType::unregister_host).take();
            } else if constexpr (std::is_same_v<T, Request>) {
                Writer w(MsgType::request_hosts);
                w.text(v.game_type, kMaxGameType);
                return w.take();
            } else if constexpr (std::is_same_v<T, Registered>) {
                return Writer(MsgType::registered).take();
            } else if constexpr (std::is_same_v<T, HostList>) {
                Writer w(MsgType::host_list);
                w.text(v.game_type, kMaxGameType);
                // The count byte and the loop share this n, so a list that was cut still parses:
                // decode() wants exactly as many entries as announced.
                size_t n = std::min(v.hosts.size(), kMaxEntries);
                w.u8(static_cast<uint8_t>(n));
                for (size_t i = 0; i < n; ++i) {
                    const HostData& h = v.hosts[i];
                    w.text(h.address, kMaxAddress);
                    w.u16(h.port);
                    w.text(h.game_name, kMaxGameName);
                    w.text(h.comment, kMaxComment);
                }
                return w.take();
            } else {
                Writer w(MsgType::refused);
                w.u8(static_cast<uint8_t>(v.why));
                return w.take();
            }
        },
        m);
}

std::optional<Message> decode(std::span<const uint8_t> bytes) {
    Reader r(bytes);
    uint8_t type = 0;
    if (!r.u8(type)) return std::nullopt;
    std::optional<Message> out;
    switch (static_cast<MsgType>(type)) {
        case MsgType::register_host: {
            Register m;
            // The && chain also fixes the reading order. A registration needs a game type and a
            // port other than 0; its name and comment may be empty.
            if (r.text(m.game_type, kMaxGameType, false) && r.text(m.game_name, kMaxGameName) &&
                r.text(m.comment, kMaxComment) && r.u16(m.port) && m.port != 0)
                out = std::move(m);
            break;
        }
        case MsgType::unregister_host: out = Unregister{}; break;
        case MsgType::request_hosts: {
            Request m;
            if (r.text(m.game_type, kMaxGameType, false)) out = std::move(m);
            break;
        }
        case MsgType::registered: out = Registered{}; break;
        case MsgType::host_list: {
            HostList m;
            uint8_t n = 0;
            // Leaving the switch here keeps `out` empty, which the end of the function turns into
            // a refusal.
            if (!r.text(m.game_type, kMaxGameType, false) || !r.u8(n) || n > kMaxEntries) break;
            bool ok = true;
            for (uint8_t i = 0; i < n && ok; ++i) {
                HostData h;
                ok = r.text(h.address, kMaxAddress, false) && net::is_ipv4_text(h.address) && r.u16(h.port) &&
                     r.text(h.game_name, kMaxGameName) && r.text(h.comment, kMaxComment);
                if (ok) m.hosts.push_back(std::move(h));
            }
            if (ok) out = std::move(m);
            break;
        }
        case MsgType::refused: {
            uint8_t why = 0;
            // Compared before the cast, so a decoded Refused holds one of the named reasons.
            if (r.u8(why) && (why == static_cast<uint8_t>(Refusal::too_many_types) ||
                              why == static_cast<uint8_t>(Refusal::too_many_hosts)))
                out = Refused{static_cast<Refusal>(why)};
            break;
        }
        default: break;
    }
    // An unregister with one extra byte fills `out` but leaves done() false, so it is refused too.
    if (!out || !r.done()) return std::nullopt;
    return out;
}

}  // namespace kel::master

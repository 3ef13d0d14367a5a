/*
 * Turns network messages into bytes and back. encode lets an Encoder overload write a type byte
 * and then the fields in a fixed order through Writer; decode reads them in the same order through
 * Reader and checks values on the way, so a message is returned whole or not at all. The order of
 * fields in Encoder and read_message is the format, and one cannot change without the other.
 * has_sender and stamp_sender work on the encoded bytes directly and rely on the sender being the
 * second byte.
 */
#include "engine/network/wire.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace kel::net {

namespace {

constexpr uint8_t kSceneOwner = 0xFF;

// Numbers go out lowest byte first whatever the machine's own order: 0x1234 becomes 34 12. Floats
// travel as their bit patterns, so no rounding happens on the way.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) { out_.clear(); }
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
    void vec3(Vec3 v) {
        f32(v.x);
        f32(v.y);
        f32(v.z);
    }
    void quat(Quat q) {
        f32(q.w);
        f32(q.x);
        f32(q.y);
        f32(q.z);
    }
    void text(std::string_view s) {
        u16(static_cast<uint16_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }
    void view(const NetViewId& v) {
        u8(v.is_scene() ? kSceneOwner : static_cast<uint8_t>(v.owner));
        u32(static_cast<uint32_t>(v.number));
    }

private:
    std::vector<uint8_t>& out_;
};

// Every read checks what is left; after the first failure every read fails.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}
    bool ok() const { return ok_; }
    bool done() const { return ok_ && pos_ == b_.size(); }
    bool fail() { return ok_ = false; }

    bool u8(uint8_t& v) {
        if (!need(1)) return false;
        v = b_[pos_++];
        return true;
    }
    bool u16(uint16_t& v) {
        if (!need(2)) return false;
        v = static_cast<uint16_t>(b_[pos_] | (b_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (!need(4)) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool u64(uint64_t& v) {
        if (!need(8)) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b_[pos_ + i]) << (8 * i);
        pos_ += 8;
        return true;
    }
    bool i32(int32_t& v) {
        uint32_t u;
        if (!u32(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool f32(float& v) {  // finite only
        uint32_t u;
        if (!u32(u)) return false;
        v = std::bit_cast<float>(u);
        return std::isfinite(v) || fail();
    }
    bool f64(double& v) {
        uint64_t u;
        if (!u64(u)) return false;
        v = std::bit_cast<double>(u);
        return std::isfinite(v) || fail();
    }
    bool vec3(Vec3& v) { return f32(v.x) && f32(v.y) && f32(v.z); }
    bool quat(Quat& q) {
        if (!(f32(q.w) && f32(q.x) && f32(q.y) && f32(q.z))) return false;
        // Only rotations within about one percent of unit length pass: 1, 0, 0, 0 does, all zeros
        // does not. Finite parts can still be so large that their squares overflow to infinity,
        // which fails the upper bound.
        float len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
        if (!(len > 0.99f && len < 1.01f)) return fail();
        return true;
    }
    bool text(std::string& s, size_t max_bytes) {
        uint16_t n;
        if (!u16(n)) return false;
        // The stated length is checked against both the limit and the bytes left before anything
        // is copied, so a false length cannot read past the end.
        if (n > max_bytes || !need(n)) return fail();
        s.assign(reinterpret_cast<const char*>(b_.data() + pos_), n);
        pos_ += n;
        return valid_text(s, max_bytes) || fail();
    }
    bool name(std::string& s) {
        if (!text(s, kMaxName)) return false;
        return valid_name(s) || fail();
    }
    bool player(uint8_t& p) {
        if (!u8(p)) return false;
        return p < kMaxPlayers || fail();
    }
    bool view(NetViewId& v) {
        uint8_t owner;
        uint32_t number;
        if (!(u8(owner) && u32(number))) return false;
        v.owner = owner == kSceneOwner ? NetViewId::kScene : owner;
        // The mask drops the top bit only to keep the cast in an int's range. The next line tests
        // the unmasked number, so 0x80000001 is refused rather than taken for view 1.
        v.number = static_cast<int>(number & 0x7fffffff);
        if (number > static_cast<uint32_t>(kMaxViewNumber)) return fail();
        return valid_view(v) || fail();
    }

private:
    bool need(size_t n) {
        // pos_ moves only after this check and so never passes the end, which keeps the
        // subtraction from wrapping.
        if (!ok_ || b_.size() - pos_ < n) return fail();
        return true;
    }
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// The kind byte comes first and tells read_arg which form follows, so each branch must write what
// the matching case there reads.
void write_arg(Writer& w, const RemoteArg& a) {
    w.u8(static_cast<uint8_t>(kind_of(a)));
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, int>) w.i32(v);
            else if constexpr (std::is_same_v<V, float>) w.f32(v);
            else if constexpr (std::is_same_v<V, std::string>) w.text(v);
            else if constexpr (std::is_same_v<V, Vec3>) w.vec3(v);
            else if constexpr (std::is_same_v<V, NetViewId>) w.view(v);
        },
        a);
}

bool read_arg(Reader& r, RemoteArg& a) {
    uint8_t k;
    if (!r.u8(k)) return false;
    switch (static_cast<RemoteKind>(k)) {
        case RemoteKind::integer: {
            int32_t v;
            if (!r.i32(v)) return false;
            a = static_cast<int>(v);
            return true;
        }
        case RemoteKind::real: {
            float v;
            if (!r.f32(v)) return false;
            a = v;
            return true;
        }
        case RemoteKind::text: {
            std::string v;
            if (!r.text(v, kMaxText)) return false;
            a = std::move(v);
            return true;
        }
        case RemoteKind::vec3: {
            Vec3 v;
            if (!r.vec3(v)) return false;
            a = v;
            return true;
        }
        case RemoteKind::view: {
            NetViewId v;
            if (!r.view(v)) return false;
            a = v;
            return true;
        }
        default: return r.fail();  // "none" is no argument at all, not a value
    }
}

// One overload per message type: std::visit does not compile if Message gains a type without one
// here. Apart from cutting a refusal's reason to length, this side enforces no limits, so names,
// counts and numbers must already be within those of read_message, or decode refuses the result.
struct Encoder {
    Writer& w;
    void operator()(const Welcome& m) const {
        w.u8(static_cast<uint8_t>(MsgType::welcome));
        w.u32(kProtocol);
        w.u8(m.player);
    }
    void operator()(const Refuse& m) const {
        w.u8(static_cast<uint8_t>(MsgType::refuse));
        w.u8(static_cast<uint8_t>(m.error));
        w.text(std::string_view(m.reason).substr(0, kMaxReason));
    }
    void operator()(const Call& m) const {
        w.u8(static_cast<uint8_t>(MsgType::call));
        w.u8(m.sender);
        w.u8(static_cast<uint8_t>(m.target));
        w.u8(m.to);
        w.view(m.view);
        w.text(m.method);
        w.u8(static_cast<uint8_t>(m.args.size()));
        for (const RemoteArg& a : m.args) write_arg(w, a);
    }
    void operator()(const Create& m) const {
        w.u8(static_cast<uint8_t>(MsgType::create));
        w.u8(m.sender);
        w.view(m.view);
        w.text(m.template_name);
        w.u8(m.group);
        w.vec3(m.position);
        w.quat(m.rotation);
    }
    void operator()(const Destroy& m) const {
        w.u8(static_cast<uint8_t>(MsgType::destroy));
        w.u8(m.sender);
        w.view(m.view);
    }
    void operator()(const State& m) const {
        w.u8(static_cast<uint8_t>(MsgType::state));
        w.u8(m.sender);
        w.view(m.view);
        w.f64(m.time);
        w.vec3(m.position);
        w.quat(m.rotation);
        w.vec3(m.velocity);
        w.f32(m.steer);
        w.f32(m.spin);
        w.u8(m.flags);
    }
};

// Each && chain stops at the first field that fails, and ranges that Reader does not know are
// tested after it. A type byte matching no case falls through to the empty result at the end.
std::optional<Message> read_message(Reader& r) {
    uint8_t type;
    if (!r.u8(type)) return std::nullopt;
    switch (static_cast<MsgType>(type)) {
        case MsgType::welcome: {
            Welcome m;
            uint32_t proto;
            if (!(r.u32(proto) && r.player(m.player))) return std::nullopt;
            if (proto != kProtocol) return std::nullopt;
            return m;
        }
        case MsgType::refuse: {
            Refuse m;
            uint8_t e;
            if (!(r.u8(e) && r.text(m.reason, kMaxReason))) return std::nullopt;
            // Relies on create_failed being the highest NetError; an error added after it would be
            // refused here until this bound moves.
            if (e > static_cast<uint8_t>(NetError::create_failed)) return std::nullopt;
            m.error = static_cast<NetError>(e);
            return m;
        }
        case MsgType::call: {
            Call m;
            uint8_t target, argc;
            if (!(r.player(m.sender) && r.u8(target) && r.u8(m.to) && r.view(m.view) && r.name(m.method) &&
                  r.u8(argc)))
                return std::nullopt;
            // Checked before the cast and the resize, so the count from the wire cannot allocate
            // more than kMaxArgs entries. The player number in to has to be in range for every
            // target, not only Target::one.
            if (target >= kTargetCount || m.to >= kMaxPlayers || argc > kMaxArgs) return std::nullopt;
            m.target = static_cast<Target>(target);
            m.args.resize(argc);
            for (RemoteArg& a : m.args)
                if (!read_arg(r, a)) return std::nullopt;
            return m;
        }
        case MsgType::create: {
            Create m;
            if (!(r.player(m.sender) && r.view(m.view) && r.name(m.template_name) && r.u8(m.group) &&
                  r.vec3(m.position) && r.quat(m.rotation)))
                return std::nullopt;
            // A network-created object belongs to a player, so creating under a scene identifier
            // is refused; destroy and state hold to the same rule.
            if (m.group > kMaxGroup || m.view.is_scene()) return std::nullopt;
            return m;
        }
        case MsgType::destroy: {
            Destroy m;
            if (!(r.player(m.sender) && r.view(m.view))) return std::nullopt;
            if (m.view.is_scene()) return std::nullopt;
            return m;
        }
        case MsgType::state: {
            State m;
            if (!(r.player(m.sender) && r.view(m.view) && r.f64(m.time) && r.vec3(m.position) &&
                  r.quat(m.rotation) && r.vec3(m.velocity) && r.f32(m.steer) && r.f32(m.spin) && r.u8(m.flags)))
                return std::nullopt;
            if (m.view.is_scene()) return std::nullopt;
            return m;
        }
    }
    return std::nullopt;
}

}  // namespace

void encode(const Message& m, std::vector<uint8_t>& out) {
    Writer w(out);
    std::visit(Encoder{w}, m);
}

std::vector<uint8_t> encode(const Message& m) {
    std::vector<uint8_t> out;
    encode(m, out);
    return out;
}

std::optional<Message> decode(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxPacket) return std::nullopt;
    Reader r(bytes);
    std::optional<Message> m = read_message(r);
    // Bytes left over make the message invalid: a destroy is 1 + 1 + 5 = 7 bytes, and one with an
    // eighth decodes to nothing.
    if (!m || !r.done()) return std::nullopt;
    return m;
}

bool has_sender(std::span<const uint8_t> bytes) {
    // Type and sender take two bytes. In a welcome the second byte is part of the protocol number
    // and in a refuse it is the error, so stamping those would damage them.
    if (bytes.size() < 2) return false;
    auto t = static_cast<MsgType>(bytes[0]);
    return t == MsgType::call || t == MsgType::create || t == MsgType::destroy || t == MsgType::state;
}

void stamp_sender(std::span<uint8_t> bytes, uint8_t player) {
    if (has_sender(bytes)) bytes[1] = player;
}

bool valid_name(std::string_view s) {
    if (s.empty() || s.size() > kMaxName) return false;
    for (char c : s) {
        // Explicit ranges give the same answer in every locale, which isalnum does not: car_2
        // passes, car-2 fails.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Walks the text one UTF-8 character at a time and decodes each to its code point, because the
// last checks need the value and not the bytes. C3 A9 gives 3 from the first byte, then 3 << 6 |
// 0x29 = 0xE9, which passes. An empty text is valid.
bool valid_text(std::string_view s, size_t max_bytes) {
    if (s.size() > max_bytes) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return false;
            ++i;
            continue;
        }
        int len;
        unsigned cp;
        // C0 and C1 could only start overlong forms and F5 upwards only values past 0x10FFFF, so
        // neither begins a character; nor does a stray continuation byte, 80 to BF.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return false;
        if (n - i < static_cast<size_t>(len)) return false;
        for (int k = 1; k < len; ++k) {
            unsigned cc = p[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Each character has one accepted spelling: E0 80 AF decodes to 0x2F, which fits one byte,
        // and is refused.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;  // overlong
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;                                           // surrogates
        if (cp >= 0x80 && cp <= 0x9F) return false;                                               // C1 controls
        i += len;
    }
    return true;
}

bool valid_view(const NetViewId& v) {
    // Numbering starts at 1, so a number of 0 never names a view.
    if (v.number < 1 || v.number > kMaxViewNumber) return false;
    return v.is_scene() || (v.owner >= 0 && v.owner < kMaxPlayers);
}

}  // namespace kel::net

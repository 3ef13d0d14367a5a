/*
 * Turns recorded input into a compact binary replay file and back. BodyWriter appends one starting
 * state, then a tagged record per frame, each followed by that frame's events. encode joins the
 * magic, version, a checksummed JSON header and the body, and decode takes the same pieces in the
 * same order, returning a reason instead of a replay when something does not fit. read and write
 * move the bytes from and to disk. Writer and reader share no layout description, so a field order
 * or width changed in one must be changed in the other.
 */
#include "engine/input/replay_file.h"

#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <system_error>

namespace kel::replay {

namespace {

// Whatever a file says, nothing bigger is taken: an hour at 240 frames a second
// fits many times over.
constexpr uint64_t kMaxHeader = 1 << 20;
constexpr uint64_t kMaxBody = 256ull << 20;
constexpr uint64_t kMaxFrames = 50'000'000;
constexpr uint64_t kMaxName = 255;
constexpr uint64_t kMaxList = 4096;
constexpr size_t kPrelude = sizeof(kMagic) + 8;  // magic, version, header length

// The first byte of a record. Events use kEventBase plus their kind, so mouse_move (3) is 0x13,
// and 0x10 itself is not a valid tag because kinds start at 1.
enum Tag : uint8_t { kFrameSameDt = 0, kFrameNewDt = 1, kEventBase = 0x10 };

uint32_t crc(std::span<const uint8_t> bytes) {
    uLong c = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: feed large spans in pieces.
    while (!bytes.empty()) {
        size_t n = std::min<size_t>(bytes.size(), 1u << 30);
        c = crc32(c, bytes.data(), static_cast<uInt>(n));
        bytes = bytes.subspan(n);
    }
    return static_cast<uint32_t>(c);
}

// --- Writing -------------------------------------------------------------------------

void put_u8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Seven bits a byte, low bits first, with the top bit set while more follow. 300 becomes AC 02:
// its low seven bits (0x2C) with the marker, then 300 >> 7 = 2. Values below 128 take one byte.
void put_var(std::vector<uint8_t>& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}
// Folds the sign into the lowest bit so small negatives stay short: 0, -1, 1, -2 become 0, 1, 2,
// 3. Without it -1 would need ten bytes.
void put_svar(std::vector<uint8_t>& out, int64_t v) {
    put_var(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}
void put_f32(std::vector<uint8_t>& out, float v) { put_u32(out, std::bit_cast<uint32_t>(v)); }
void put_f64(std::vector<uint8_t>& out, double v) { put_u64(out, std::bit_cast<uint64_t>(v)); }
// Cut to kMaxName bytes, as Reader::str refuses anything longer.
void put_str(std::vector<uint8_t>& out, const std::string& s) {
    const size_t n = std::min<size_t>(s.size(), kMaxName);
    put_var(out, n);
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}
void put_vec2(std::vector<uint8_t>& out, Vec2 v) {
    put_f32(out, v.x);
    put_f32(out, v.y);
}

// --- Reading -------------------------------------------------------------------------

// Reads what it is asked for or marks itself failed; a failed reader reads zeros.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}
    bool ok() const { return ok_; }
    bool at_end() const { return at_ == b_.size(); }
    size_t left() const { return b_.size() - at_; }
    void fail() { ok_ = false; }

    // take() has already moved at_ past the bytes, so the reads here and below index back from it.
    uint8_t u8() { return take(1) ? b_[at_ - 1] : 0; }
    uint32_t u32() {
        if (!take(4)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(b_[at_ - 4 + size_t(i)]) << (8 * i);
        return v;
    }
    uint64_t u64() {
        if (!take(8)) return 0;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(b_[at_ - 8 + size_t(i)]) << (8 * i);
        return v;
    }
    // Shifts run from 0 to 63 in steps of 7, so at most ten bytes are taken; a tenth that still
    // has its top bit set fails.
    uint64_t var() {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t byte = u8();
            if (!ok_) return 0;
            v |= uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return v;
        }
        fail();
        return 0;
    }
    int64_t svar() {
        uint64_t z = var();
        // Undoes put_svar. For z = 5, z >> 1 is 2 and the low bit gives a mask of -1, so 2 ^ -1 =
        // -3.
        return static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1);
    }
    float f32() {
        float v = std::bit_cast<float>(u32());
        // NaN and infinity fail the reader like missing bytes do, so neither gets into a decoded
        // state or event.
        if (!std::isfinite(v)) fail();
        return ok_ ? v : 0.0f;
    }
    double f64() {
        double v = std::bit_cast<double>(u64());
        if (!std::isfinite(v)) fail();
        return ok_ ? v : 0.0;
    }
    bool flag() {
        uint8_t v = u8();
        if (v > 1) fail();
        return v == 1;
    }
    std::string str() {
        uint64_t n = var();
        if (n > kMaxName || !take(n)) {
            fail();
            return {};
        }
        return std::string(reinterpret_cast<const char*>(b_.data() + at_ - n), n);
    }
    Vec2 vec2() {
        float x = f32();
        return {x, f32()};
    }
    // A list length. On failure it is 0, so the loops in read_state do not start.
    uint64_t count() {
        uint64_t n = var();
        if (n > kMaxList) fail();
        return ok_ ? n : 0;
    }
    std::span<const uint8_t> bytes(size_t n) { return take(n) ? b_.subspan(at_ - n, n) : std::span<const uint8_t>(); }

private:
    // Every read passes through here. Comparing n with left(), rather than adding it to at_,
    // cannot overflow on a huge n. ok_ is never set back to true, so callers can read a group of
    // fields and test ok() once.
    bool take(uint64_t n) {
        if (!ok_ || n > left()) {
            ok_ = false;
            return false;
        }
        at_ += size_t(n);
        return true;
    }
    std::span<const uint8_t> b_;
    size_t at_ = 0;
    bool ok_ = true;
};

// Fields come in the order BodyWriter::state wrote them. A failure part way leaves a partly filled
// state, which decode discards after testing ok().
InputState read_state(Reader& r) {
    InputState s;
    for (uint64_t i = 0, n = r.count(); i < n && r.ok(); ++i) {
        InputState::Key k;
        k.name = r.str();
        k.held_by = r.u8();
        k.down = r.flag();
        k.up = r.flag();
        s.keys.push_back(std::move(k));
    }
    for (uint64_t i = 0, n = r.count(); i < n && r.ok(); ++i) s.edged.push_back(r.str());
    for (uint64_t i = 0, n = r.count(); i < n && r.ok(); ++i) {
        InputState::VirtualAxis a;
        a.name = r.str();
        a.value = r.f32();
        s.virtual_axes.push_back(std::move(a));
    }
    s.horizontal = r.f32();
    s.vertical = r.f32();
    s.axis_dt = r.f32();
    s.axes_dirty = r.flag();
    s.mouse_pos = r.vec2();
    s.mouse_delta = r.vec2();
    s.scroll = r.f32();
    s.mouse_held = r.u8();
    s.mouse_down = r.u8();
    s.mouse_up = r.u8();
    s.mouse_touch_finger = static_cast<int32_t>(r.svar());
    for (uint64_t i = 0, n = r.count(); i < n && r.ok(); ++i) {
        InputState::TouchEntry t;
        t.id = static_cast<int32_t>(r.svar());
        t.phase = r.u8();
        t.position = r.vec2();
        t.delta = r.vec2();
        t.device = r.svar();
        t.finger = r.svar();
        t.end_pending = r.flag();
        t.cancel_pending = r.flag();
        s.touches.push_back(t);
    }
    s.next_injected_finger = static_cast<int32_t>(r.svar());
    // Read into locals first: the order in which constructor arguments are evaluated is
    // unspecified, and the reads must go x, y, z.
    float ax = r.f32(), ay = r.f32(), az = r.f32();
    s.accel = Vec3(ax, ay, az);
    s.has_accel = r.flag();
    for (uint64_t i = 0, n = r.count(); i < n && r.ok(); ++i) {
        InputState::PadEntry p;
        p.instance = static_cast<int32_t>(r.svar());
        for (uint64_t j = 0, m = r.count(); j < m && r.ok(); ++j) p.axes.push_back(r.f32());
        for (uint64_t j = 0, m = r.count(); j < m && r.ok(); ++j) p.buttons.push_back(r.flag() ? 1 : 0);
        s.pads.push_back(std::move(p));
    }
    return s;
}

// An event's name: an index into the names seen before (odd), or a new one (even: its length).
std::string read_name(Reader& r, std::vector<std::string>& names) {
    // The low bit picks the form: 3 means index 1, while 10 means a new name of five bytes.
    uint64_t v = r.var();
    if (v & 1) {
        if ((v >> 1) >= names.size()) {
            r.fail();
            return {};
        }
        return names[size_t(v >> 1)];
    }
    uint64_t n = v >> 1;
    // A length over kMaxName is not read at all; the empty span then differs from n, and the check
    // below fails the reader.
    std::span<const uint8_t> b = n <= kMaxName && names.size() < kMaxList ? r.bytes(size_t(n)) : std::span<const uint8_t>();
    if (!r.ok() || b.size() != n) {
        r.fail();
        return {};
    }
    // Stored in order of first use, which is how BodyWriter::name numbers them, so indexes agree
    // on both sides.
    names.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
    return names.back();
}

// Reads only the fields stored for this kind; the others keep InputEvent's defaults. decode has
// checked the kind's range before casting the tag to it.
InputEvent read_event(Reader& r, InputEvent::Kind kind, std::vector<std::string>& names) {
    using K = InputEvent::Kind;
    InputEvent e;
    e.kind = kind;
    auto point = [&] {
        Vec2 p = r.vec2();
        e.pos = Vec3(p.x, p.y, 0);
    };
    switch (kind) {
        case K::key:
            e.source = r.u8();
            e.down = r.flag();
            e.name = read_name(r, names);
            break;
        case K::focus_lost: break;
        case K::mouse_move: point(); break;
        case K::mouse_button:
            e.index = r.u8();
            e.down = r.flag();
            point();
            break;
        case K::scroll: e.pos.x = r.f32(); break;
        case K::finger_down:
        case K::finger_move:
        case K::finger_up:
            e.device = r.svar();
            e.id = r.svar();
            point();
            e.down = r.flag();
            break;
        case K::pad_added:
        case K::pad_removed: e.device = r.svar(); break;
        case K::pad_axis:
            e.device = r.svar();
            e.index = r.u8();
            e.pos.x = r.f32();
            break;
        case K::pad_button:
            e.device = r.svar();
            e.index = r.u8();
            e.down = r.flag();
            break;
        case K::accel: {
            float x = r.f32(), y = r.f32(), z = r.f32();
            e.pos = Vec3(x, y, z);
            e.down = r.flag();
            break;
        }
        case K::has_accel: e.down = r.flag(); break;
        case K::virtual_axis:
            e.name = read_name(r, names);
            e.pos.x = r.f32();
            break;
    }
    return e;
}

ReadResult refuse(std::string why) { return {std::nullopt, std::move(why)}; }

}  // namespace

// --- BodyWriter -------------------------------------------------------------------------

void BodyWriter::name(const std::string& n) {
    // A name seen before costs only its index: the second one in the table is written as (1 << 1)
    // | 1 = 3.
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == n) {
            put_var(bytes_, (uint64_t(i) << 1) | 1);
            return;
        }
    // Cut before it is stored, so the table here, the written length and the reader's table hold
    // the same text.
    const std::string& kept = n.size() > kMaxName ? names_.emplace_back(n.substr(0, kMaxName)) : names_.emplace_back(n);
    put_var(bytes_, uint64_t(kept.size()) << 1);
    bytes_.insert(bytes_.end(), kept.begin(), kept.end());
}

// The names go along with the bytes, since an index refers to a name spelled out earlier in the
// same body. No valid frame has a delta of -1, so the first frame after this writes its own.
void BodyWriter::clear() {
    names_.clear();
    bytes_.clear();
    frames_ = 0;
    last_dt_ = -1;
}

// Must be written once, before the first frame: it has no tag of its own, and decode reads it
// ahead of the tagged records. Its names are written in full and do not enter the table that
// events use.
void BodyWriter::state(const InputState& s) {
    auto& o = bytes_;
    put_var(o, s.keys.size());
    for (const auto& k : s.keys) {
        put_str(o, k.name);
        put_u8(o, k.held_by);
        put_u8(o, k.down);
        put_u8(o, k.up);
    }
    put_var(o, s.edged.size());
    for (const auto& n : s.edged) put_str(o, n);
    put_var(o, s.virtual_axes.size());
    for (const auto& a : s.virtual_axes) {
        put_str(o, a.name);
        put_f32(o, a.value);
    }
    put_f32(o, s.horizontal);
    put_f32(o, s.vertical);
    put_f32(o, s.axis_dt);
    put_u8(o, s.axes_dirty);
    put_vec2(o, s.mouse_pos);
    put_vec2(o, s.mouse_delta);
    put_f32(o, s.scroll);
    put_u8(o, s.mouse_held);
    put_u8(o, s.mouse_down);
    put_u8(o, s.mouse_up);
    put_svar(o, s.mouse_touch_finger);
    put_var(o, s.touches.size());
    for (const auto& t : s.touches) {
        put_svar(o, t.id);
        put_u8(o, t.phase);
        put_vec2(o, t.position);
        put_vec2(o, t.delta);
        put_svar(o, t.device);
        put_svar(o, t.finger);
        put_u8(o, t.end_pending);
        put_u8(o, t.cancel_pending);
    }
    put_svar(o, s.next_injected_finger);
    put_f32(o, s.accel.x);
    put_f32(o, s.accel.y);
    put_f32(o, s.accel.z);
    put_u8(o, s.has_accel);
    put_var(o, s.pads.size());
    for (const auto& p : s.pads) {
        put_svar(o, p.instance);
        put_var(o, p.axes.size());
        for (float a : p.axes) put_f32(o, a);
        put_var(o, p.buttons.size());
        for (uint8_t b : p.buttons) put_u8(o, b ? 1 : 0);
    }
}

// Opens a frame; events written next belong to it until the following call. A repeated delta costs
// one byte: three frames at 0.016 take 9 + 1 + 1 = 11 bytes.
void BodyWriter::frame(double dt) {
    ++frames_;
    if (dt == last_dt_) {
        put_u8(bytes_, kFrameSameDt);
        return;
    }
    put_u8(bytes_, kFrameNewDt);
    put_f64(bytes_, dt);
    last_dt_ = dt;
}

// Each case must mirror read_event in field order and width. Records carry no length, so a
// mismatch would put the reader out of step for whatever follows.
void BodyWriter::event(const InputEvent& e) {
    using K = InputEvent::Kind;
    auto& o = bytes_;
    put_u8(o, static_cast<uint8_t>(kEventBase + static_cast<uint8_t>(e.kind)));
    auto point = [&] {
        put_f32(o, e.pos.x);
        put_f32(o, e.pos.y);
    };
    switch (e.kind) {
        case K::key:
            put_u8(o, e.source);
            put_u8(o, e.down);
            name(e.name);
            break;
        case K::focus_lost: break;
        case K::mouse_move: point(); break;
        case K::mouse_button:
            put_u8(o, static_cast<uint8_t>(e.index));
            put_u8(o, e.down);
            point();
            break;
        case K::scroll: put_f32(o, e.pos.x); break;
        case K::finger_down:
        case K::finger_move:
        case K::finger_up:
            put_svar(o, e.device);
            put_svar(o, e.id);
            point();
            put_u8(o, e.down);
            break;
        case K::pad_added:
        case K::pad_removed: put_svar(o, e.device); break;
        case K::pad_axis:
            put_svar(o, e.device);
            put_u8(o, static_cast<uint8_t>(e.index));
            put_f32(o, e.pos.x);
            break;
        case K::pad_button:
            put_svar(o, e.device);
            put_u8(o, static_cast<uint8_t>(e.index));
            put_u8(o, e.down);
            break;
        case K::accel:
            put_f32(o, e.pos.x);
            put_f32(o, e.pos.y);
            put_f32(o, e.pos.z);
            put_u8(o, e.down);
            break;
        case K::has_accel: put_u8(o, e.down); break;
        case K::virtual_axis:
            name(e.name);
            put_f32(o, e.pos.x);
            break;
    }
}

// --- The file -------------------------------------------------------------------------

std::vector<uint8_t> encode(const nlohmann::json& setup, const BodyWriter& body) {
    // setup must be a JSON object or null, since setting a named field on anything else throws.
    // The three fields added here replace any of the same name, and decode removes them again.
    nlohmann::json header = setup;
    header["frames"] = body.frames();
    header["body_bytes"] = body.bytes().size();
    header["body_crc32"] = crc(body.bytes());
    const std::string text = header.dump();
    std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
    put_u32(out, kFormatVersion);
    put_u32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    // Covers version, length and text. The sum is taken before put_u32 appends it, so it does not
    // include itself.
    put_u32(out, crc(std::span<const uint8_t>(out).subspan(sizeof(kMagic))));
    out.insert(out.end(), body.bytes().begin(), body.bytes().end());
    return out;
}

// Works inwards: magic, version, header, sizes, body checksum, then the records. Later stages rely
// on the earlier ones, and the first to fail decides the reason given.
ReadResult decode(std::span<const uint8_t> file) {
    if (file.empty()) return refuse("empty");
    if (file.size() < sizeof(kMagic) || std::memcmp(file.data(), kMagic, sizeof(kMagic)) != 0)
        return refuse(file.size() < sizeof(kMagic) && std::memcmp(file.data(), kMagic, file.size()) == 0
                          ? "cut short (" + std::to_string(file.size()) + " bytes)"
                          : "not a Kelvora replay");
    Reader r(file.subspan(sizeof(kMagic)));
    const uint32_t version = r.u32();
    // A failed read gives 0, so ok() is tested first; otherwise a file cut inside the version
    // field could be reported as written by another version.
    if (r.ok() && version != kFormatVersion)
        return refuse("written by format version " + std::to_string(version) + ", this build reads version " +
                      std::to_string(kFormatVersion));
    const uint32_t header_len = r.u32();
    if (r.ok() && header_len > kMaxHeader) return refuse("damaged header (its length is " + std::to_string(header_len) + ")");
    std::span<const uint8_t> text = r.bytes(header_len);
    const uint32_t header_crc = r.u32();
    if (!r.ok()) return refuse("cut short in its header (" + std::to_string(file.size()) + " bytes)");
    if (crc(file.subspan(sizeof(kMagic), kPrelude - sizeof(kMagic) + header_len)) != header_crc)
        return refuse("damaged header (checksum mismatch)");

    // The false argument turns parse exceptions off; bad JSON gives a discarded value, for which
    // is_object() is false.
    nlohmann::json header = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    const bool shaped = header.is_object() && header.contains("frames") && header["frames"].is_number_unsigned() &&
                        header.contains("body_bytes") && header["body_bytes"].is_number_unsigned() &&
                        header.contains("body_crc32") && header["body_crc32"].is_number_unsigned();
    if (!shaped) return refuse("damaged header (not the expected fields)");
    const uint64_t frames = header["frames"].get<uint64_t>();
    const uint64_t body_bytes = header["body_bytes"].get<uint64_t>();
    const uint64_t body_crc = header["body_crc32"].get<uint64_t>();
    if (frames > kMaxFrames || body_bytes > kMaxBody) return refuse("damaged header (implausible sizes)");
    if (r.left() < body_bytes)
        return refuse("cut short (" + std::to_string(r.left()) + " of " + std::to_string(body_bytes) +
                      " bytes of input)");
    if (r.left() > body_bytes)
        return refuse(std::to_string(r.left() - body_bytes) + " unexpected bytes after the last frame");
    std::span<const uint8_t> body_span = r.bytes(size_t(body_bytes));
    if (crc(body_span) != body_crc) return refuse("damaged input records (checksum mismatch)");

    Replay out;
    Reader b(body_span);
    out.start = read_state(b);
    if (!b.ok()) return refuse("damaged input state");
    out.frames.reserve(size_t(frames));
    // Below zero until a frame has supplied a delta, so a body whose first frame is kFrameSameDt
    // is refused.
    double dt = -1;
    std::vector<std::string> names;
    while (!b.at_end() && b.ok()) {
        uint8_t tag = b.u8();
        if (tag == kFrameSameDt || tag == kFrameNewDt) {
            if (tag == kFrameNewDt) dt = b.f64();
            if (dt < 0 || out.frames.size() >= frames) b.fail();
            // The second field is the number of events read so far. If two frames hold 2 and 3
            // events, the second starts at 2 and its count climbs to 3.
            out.frames.push_back(Frame{dt, static_cast<uint32_t>(out.events.size()), 0});
        } else if (tag > kEventBase && tag <= kEventBase + InputEvent::kLastKind && !out.frames.empty() &&
                   out.events.size() < UINT32_MAX) {
            // Reached only with a frame open, so back() below has an element; the cap on events
            // keeps a frame's 32-bit start index from wrapping.
            out.events.push_back(read_event(b, static_cast<InputEvent::Kind>(tag - kEventBase), names));
            ++out.frames.back().events;
        } else {
            b.fail();
        }
    }
    if (!b.ok() || out.frames.size() != frames) return refuse("damaged input records");
    header.erase("frames");
    header.erase("body_bytes");
    header.erase("body_crc32");
    out.setup = std::move(header);
    return {std::move(out), {}};
}

ReadResult read(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return refuse("is a directory");
    std::ifstream f(path, std::ios::binary);
    if (!f) return refuse("cannot be read");
    std::vector<uint8_t> bytes;
    char buf[1 << 16];
    // The last, short read sets the fail state but still delivers bytes, and testing gcount()
    // keeps them. The read after it yields none and ends the loop.
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        bytes.insert(bytes.end(), buf, buf + f.gcount());
        // The largest size decode could accept: prelude, header, the header's 4-byte checksum and
        // body. Testing inside the loop stops an oversized file before it is all in memory.
        if (bytes.size() > kPrelude + kMaxHeader + 4 + kMaxBody) return refuse("too large for a replay");
    }
    if (f.bad()) return refuse("cannot be read");
    return decode(bytes);
}

bool write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
    std::filesystem::path tmp = path;
    // The bytes go to a sibling named after the target plus .part, then are renamed over it, so a
    // failed write leaves an existing file at path as it was.
    tmp += ".part";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (f) f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f) {
            error = "cannot write " + tmp.string();
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    // The scope above has closed the stream by now, which matters on platforms that refuse to
    // rename an open file.
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        error = "cannot write " + path.string() + ": " + ec.message();
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace kel::replay

/*
 * Fetches advert pictures over HTTP on one worker thread and shows them as screen objects from the
 * frame thread. A load queues a job under the mutex; the worker fetches and decodes it and queues
 * a result, which begin_frame matches to its advert by id and generation, turns into a texture and
 * announces through pending_. The adverts belong to whoever holds their shared pointer, while
 * slots_ only points at the slot inside each, so ids are looked up afresh at later stages in case
 * the advert has gone. The worker never touches a slot: it shares only jobs_, results_, stop_ and
 * sent_, all under the mutex.
 */
#include "engine/platform/advertising_http.h"

#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/audio/audio.h"
#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "engine/input/input.h"
#include "engine/network/http.h"
#include "engine/platform/event_stream.h"
#include "engine/platform/settings_store.h"
#include "engine/render/screen.h"
#include "engine/render/texture.h"
#include "engine/ui/screen_ui.h"

namespace kel::ads {

struct HttpAdvertising::Slot {
    // An interstitial goes from idle through loading, loaded and showing to spent; a banner goes
    // no further than loaded. A failed load falls back to idle, and a new load may start from any
    // state but showing and destroyed.
    enum class State { idle, loading, loaded, showing, spent, destroyed };
    HttpAdvertising* owner = nullptr;
    uint64_t id = 0;
    bool banner = false;
    std::string unit;
    // Points at the events member of the advert that holds this slot. The advert's constructor
    // sets it, because the slot is filled in before the advert exists.
    Events* events = nullptr;
    State state = State::idle;
    uint64_t generation = 0;  // a result of an older load is dropped
    std::shared_ptr<Texture> image;
    Ref<Object> shown;  // the banner on screen
};

namespace {

using State = HttpAdvertising::Slot::State;

// Above everything the game draws on the screen.
constexpr int kOverlayOrder = 1 << 20;
// The banner's strip and picture take orders 1048560 and 1048561, so an interstitial, whose
// backdrop starts at 1048576, covers them.
constexpr int kBannerOrder = kOverlayOrder - 16;
constexpr float kBannerMaxShare = 0.2f;  // of the screen's height

// Percent-encodes each byte outside letters, digits and - _ . ~ so that an identifier cannot break
// up the query: "a/b" becomes "a%2Fb". The unsigned char matters: it keeps c >> 4 within the 16
// digits and the argument of isalnum in range for bytes above 127.
std::string escape(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

class HttpInterstitial final : public Interstitial {
public:
    explicit HttpInterstitial(HttpAdvertising::Slot s) : slot(std::move(s)) { slot.events = &events; }
    ~HttpInterstitial() override {
        // The service clears owner when it goes first, so an advert that outlives it skips these
        // calls instead of following a dangling pointer.
        if (slot.owner) slot.owner->forget(slot);
    }
    void load(const Request& r) override {
        if (slot.owner) slot.owner->load(slot, r);
    }
    bool is_loaded() const override { return slot.state == State::loaded; }
    void show() override {
        if (slot.owner) slot.owner->show(slot);
    }
    void destroy() override {
        if (slot.owner) slot.owner->destroy(slot);
        // Set here as well because, with the service gone, nothing else would mark the advert
        // destroyed.
        slot.state = State::destroyed;
    }
    HttpAdvertising::Slot slot;
};

class HttpBanner final : public Banner {
public:
    explicit HttpBanner(HttpAdvertising::Slot s) : slot(std::move(s)) { slot.events = &events; }
    ~HttpBanner() override {
        if (slot.owner) slot.owner->forget(slot);
    }
    void load(const Request& r) override {
        if (slot.owner) slot.owner->load(slot, r);
    }
    void destroy() override {
        if (slot.owner) slot.owner->destroy(slot);
        slot.state = State::destroyed;
    }
    HttpAdvertising::Slot slot;
};

std::optional<AdvertImage> decode_advert_image(std::string_view bytes, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<AdvertImage> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    // stb_image reads other formats too, so the signature check is what limits replies to PNG.
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() > kAdvertBodyCap) return fail("advert image longer than " + std::to_string(kAdvertBodyCap) + " bytes");
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return fail("the reply is not a PNG image");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    // The cap checked above keeps the length well inside an int.
    const int len = int(bytes.size());
    int w = 0, h = 0, n = 0;
    // Reads only the header, so the size limit is applied before memory for the pixels is
    // allocated. A short file can declare enormous dimensions; at the limit the decoded picture
    // takes 2048 * 2048 * 4 bytes, 16 MiB.
    if (!stbi_info_from_memory(data, len, &w, &h, &n)) return fail("the reply is not a readable PNG image");
    if (w <= 0 || h <= 0 || w > kAdvertMaxSide || h > kAdvertMaxSide)
        return fail("advert image " + std::to_string(w) + "x" + std::to_string(h) + " is over " +
                    std::to_string(kAdvertMaxSide) + " pixels a side");
    // The final 4 asks for four channels whatever the file holds; n still receives the file's own
    // channel count and is not used.
    stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &n, 4);
    if (!px) return fail("the reply is not a readable PNG image");
    AdvertImage img;
    img.width = w;
    img.height = h;
    img.rgba.resize(size_t(w) * size_t(h) * 4);
    const size_t row = size_t(w) * 4;
    // Flips the picture, as stb_image puts the top row first and AdvertImage the bottom one. With
    // h = 3, source row 0 lands in row 2, row 1 stays and row 2 lands in row 0.
    for (int y = 0; y < h; ++y) std::memcpy(&img.rgba[size_t(h - 1 - y) * row], px + size_t(y) * row, row);
    stbi_image_free(px);
    return img;
}

std::string advert_query(const std::string& app_id, const std::string& unit_id, const Request& request) {
    // Personalised only when asked for explicitly.
    const std::string npa = request.extra("npa") == "0" ? "0" : "1";
    std::string q = "app=" + escape(app_id) + "&unit=" + escape(unit_id) + "&npa=" + npa +
                    "&children=" + (request.child_directed ? "1" : "0");
    for (const std::string& d : request.test_devices) q += "&test_device=" + escape(d);
    return q;
}

HttpAdvertising::HttpAdvertising(HttpSetup setup) : setup_(setup) {
    worker_ = std::thread([this] { work(); });
    install(this);
}

HttpAdvertising::~HttpAdvertising() {
    if (service() == this) install(nullptr);
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the worker cannot test its wait condition and then miss the
        // wake-up. Queued jobs are dropped; only a fetch already running is waited for.
        stop_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    worker_.join();  // a request in flight ends within its time-out
    // Still set only if an interstitial is open, in which case the sound goes back to what it was
    // before the advert.
    if (paused_audio_) audio().set_paused(audio_was_paused_);
    for (auto& [id, s] : slots_) s->owner = nullptr;
}

void HttpAdvertising::initialize(const std::string& app_id) {
    app_id_ = app_id;
    address_ = settings().get_text(kServiceAddressKey);
    initialized_ = true;
    if (address_.empty()) log::info("advertising: no advert service configured (setting \"" +
                                    std::string(kServiceAddressKey) + "\"); no adverts");
}

std::shared_ptr<Interstitial> HttpAdvertising::create_interstitial(const std::string& unit_id) {
    Slot s;
    s.owner = this;
    s.id = next_slot_++;
    s.unit = unit_id;
    auto ad = std::make_shared<HttpInterstitial>(std::move(s));
    // Registered only now: the slot has moved to its final place inside the advert, where its
    // address holds until the advert's destructor calls forget.
    slots_[ad->slot.id] = &ad->slot;
    return ad;
}

// The size and position go unused, since each enum has a single value and place_banner lays the
// strip out accordingly.
std::shared_ptr<Banner> HttpAdvertising::create_banner(const std::string& unit_id, BannerSize, BannerPosition) {
    Slot s;
    s.owner = this;
    s.id = next_slot_++;
    s.banner = true;
    s.unit = unit_id;
    auto ad = std::make_shared<HttpBanner>(std::move(s));
    slots_[ad->slot.id] = &ad->slot;
    return ad;
}

uint64_t HttpAdvertising::requests_sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

// ---- loading ------------------------------------------------------------------

void HttpAdvertising::load(Slot& s, const Request& r) {
    if (s.state == State::destroyed) return;
    if (s.state == State::showing) return;  // the shown advert keeps its picture until closed
    // Makes any fetch still under way stale. Two quick loads get generations 1 and 2; when the
    // reply to the first arrives, 1 no longer equals 2 and take_results drops it.
    ++s.generation;
    s.image.reset();
    if (Object* o = s.shown.get()) o->destroy();
    s.state = State::loading;
    // Configuration errors go through the same queue as network ones, so failed_to_load is never
    // called from inside load; the caller hears of it at the next delivery.
    if (!initialized_) return fail_now(s, "the advertising service is not initialised");
    if (address_.empty())
        return fail_now(s, "no advert service configured (setting \"" + std::string(kServiceAddressKey) + "\")");
    if (app_id_.empty())
        return fail_now(s, "no application identifier configured (setting \"" + std::string(kAppIdKey) + "\")");
    if (s.unit.empty()) return fail_now(s, "no ad-unit identifier configured");
    const std::string path = std::string(s.banner ? "/banner?" : "/interstitial?") + advert_query(app_id_, s.unit, r);
    {
        std::lock_guard lock(mutex_);
        // The job carries its own copies of the address and path, so the worker needs nothing from
        // the slot or from address_.
        jobs_.push_back({s.id, s.generation, address_, path});
    }
    wake_.notify_one();
    emit("request", s);
}

void HttpAdvertising::fail_now(Slot& s, std::string message) {
    s.state = State::idle;
    // From take_results this is delivered later in the same begin_frame; from load, called by the
    // game, it waits for the next delivery.
    pending_.push_back({s.id, Kind::failed, std::move(message)});
}

void HttpAdvertising::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The wait gives up the mutex while asleep and holds it again on return, so the queue is
        // read under the lock.
        wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        ++sent_;
        // The fetch and the decoding run unlocked; otherwise a slow server would block load and
        // take_results on the frame thread.
        lock.unlock();
        Result r;
        r.slot = job.slot;
        r.generation = job.generation;
        const auto began = std::chrono::steady_clock::now();
        net::HttpReply reply = net::http_get(job.address, job.path, setup_.timeout, kAdvertBodyCap);
        const auto took = std::chrono::steady_clock::now() - began;
        // A failure with no status that used up nearly the whole time-out is reported as one: with
        // the default 1500 ms the line is at 1350 ms. Quicker failures, such as a refused
        // connection, keep the client's own error text.
        if (!reply.ok && reply.status == 0 && took >= setup_.timeout * 9 / 10) {
            r.message = "advert service: no answer within " + std::to_string(setup_.timeout.count()) + " ms";
        } else if (!reply.ok) {
            r.message = "advert service: " + reply.error;
        } else if (auto img = decode_advert_image(reply.body, &r.message)) {
            r.ok = true;
            r.image = std::move(*img);
        }
        lock.lock();
        results_.push_back(std::move(r));
    }
}

void HttpAdvertising::take_results() {
    std::vector<Result> results;
    {
        std::lock_guard lock(mutex_);
        // The swap keeps the lock short; textures are then made without holding up the worker.
        results.swap(results_);
    }
    for (Result& r : results) {
        auto it = slots_.find(r.slot);
        if (it == slots_.end()) continue;
        Slot& s = *it->second;
        // Drops replies to a load that was replaced, and replies for an advert destroyed meanwhile
        // but still held by its owner.
        if (s.generation != r.generation || s.state != State::loading) continue;
        if (!r.ok) {
            fail_now(s, std::move(r.message));
            continue;
        }
        s.image = Texture::from_rgba(r.image.width, r.image.height, r.image.rgba.data());
        s.image->name = "advert";
        s.image->filter = FilterMode::bilinear;
        s.image->wrap = WrapMode::clamp;
        s.state = State::loaded;
        if (s.banner) place_banner(s);
        pending_.push_back({s.id, Kind::loaded, {}});
    }
}

// ---- showing ------------------------------------------------------------------

void HttpAdvertising::show(Slot& s) {
    // One interstitial at a time: a second show is ignored while another is waiting or open. Ids
    // start at 1, so 0 in show_asked_ and open_ means none.
    if (s.banner || s.state != State::loaded || show_asked_ || open_) return;
    s.state = State::showing;
    // It opens at the start of the next frame, after whatever the caller does next
    // in this one (a restart sets the clock and the sound going again).
    show_asked_ = s.id;
}

void HttpAdvertising::open_pending(Scene* scene) {
    if (!show_asked_) return;
    const uint64_t id = show_asked_;
    show_asked_ = 0;
    auto it = slots_.find(id);
    if (it == slots_.end() || it->second->state != State::showing || !scene) return;
    Slot& s = *it->second;
    open_ = id;
    overlay_image_ = s.image;
    opened_at_ = real_time();
    mouse_armed_ = false;
    // Forgets presses from an earlier advert, so that only one begun over this advert can close
    // it.
    touches_armed_.clear();
    if (pause_on_background_) {
        // The earlier state is kept because the game may have paused the sound itself; closing
        // must then leave it paused.
        audio_was_paused_ = audio().paused();
        audio().set_paused(true);
        paused_audio_ = true;
    }
    Object& root = scene->create("advert overlay");
    for (const char* name : {"advert backdrop", "advert image"}) {
        scene->create(name, &root).add<ScreenImage>();
    }
    auto& t = scene->create("advert hint", &root).add<ScreenText>();
    t.text = "Advertisement - click or press Esc to close";
    t.font_size = 16;
    t.color = Color(1, 1, 1, 0.85f);
    t.outline = Color(0, 0, 0, 0.9f);
    t.anchor = TextAnchor::upper_right;
    t.alignment = TextAlignment::right;
    t.position = Vec2(0.99f, 0.985f);
    t.order = kOverlayOrder + 2;
    overlay_ = &root;
    place_overlay();
    log::info("advertising: interstitial shown");
    emit("opened", s);
    pending_.push_back({id, Kind::opening, {}});
}

// Black over the whole screen, the advert as large as fits, centred.
void HttpAdvertising::place_overlay() {
    Object* root = overlay_.get();
    if (!root || !overlay_image_) return;
    // Converts physical pixels to the interface's units, taking a scale of 1 when none is known
    // yet. begin_frame calls this each frame, so an open advert follows a change of window size.
    const float ps = ui::pixel_scale() > 0 ? ui::pixel_scale() : 1;
    const float sw = float(screen::width()) / ps, sh = float(screen::height()) / ps;
    const float aspect = float(overlay_image_->width()) / float(overlay_image_->height());
    float w = sw, h = sw / aspect;
    // Fits to the width first and to the height if that is too tall. On a 1920x1080 screen at
    // scale 1, a 1024x768 picture would be 1440 high, so it becomes 1440x1080 with 240 free on
    // either side.
    if (h > sh) {
        h = sh;
        w = sh * aspect;
    }
    for (size_t i = 0; i < root->child_count(); ++i) {
        Object* o = root->child(i);
        auto* img = o ? o->get<ScreenImage>() : nullptr;
        if (!img) continue;
        if (o->name == "advert backdrop") {
            img->color = Color(0, 0, 0, 1);
            img->pixel_inset = Rect(0, 0, sw, sh);
            img->order = kOverlayOrder;
        } else {
            img->texture = overlay_image_;
            img->pixel_inset = Rect((sw - w) * 0.5f, (sh - h) * 0.5f, w, h);
            img->order = kOverlayOrder + 1;
        }
    }
}

// A dark strip across the bottom of the screen, as tall as the picture is at the
// screen's width but within a fifth of its height, and the picture centred in it.
void HttpAdvertising::place_banner(Slot& s) {
    if (!scene_ || !s.image) return;
    const float ps = ui::pixel_scale() > 0 ? ui::pixel_scale() : 1;
    const float sw = float(screen::width()) / ps, sh = float(screen::height()) / ps;
    const float aspect = float(s.image->width()) / float(s.image->height());
    float w = sw, h = sw / aspect;
    // On a 1920x1080 screen at scale 1, a 320x50 picture would be 300 high at full width; the
    // limit is 216, so it is drawn 1382.4x216 in the middle of the strip.
    if (h > sh * kBannerMaxShare) {
        h = sh * kBannerMaxShare;
        w = h * aspect;
    }
    Object* strip = s.shown.get();
    // The strip is kept in s.shown and its picture is its first child, which the code below relies
    // on. Destroying the strip is how load and destroy take the banner off the screen.
    if (!strip) {
        strip = &scene_->create("advert banner");
        strip->add<ScreenImage>();
        scene_->create("advert banner image", strip).add<ScreenImage>();
        s.shown = strip;
    }
    auto* back = strip->get<ScreenImage>();
    back->color = Color(0, 0, 0, 0.85f);
    back->order = kBannerOrder;
    back->pixel_inset = Rect(0, 0, sw, h);
    if (auto* img = strip->child(0) ? strip->child(0)->get<ScreenImage>() : nullptr) {
        img->texture = s.image;
        img->order = kBannerOrder + 1;
        img->pixel_inset = Rect((sw - w) * 0.5f, 0, w, h);
    }
}

void HttpAdvertising::watch_close() {
    if (!open_) return;
    const Input& in = input();
    bool close_now = in.key_down("escape") || in.pad_button_down(PadButton::b);
    // A click or a tap closes it when it is let go, and only one that began over
    // the advert: a finger already down when it came up does not.
    if (in.mouse_button_down(MouseButton::left)) mouse_armed_ = true;
    if (mouse_armed_ && in.mouse_button_up(MouseButton::left)) close_now = true;
    for (const Touch& t : in.touches()) {
        if (t.phase == TouchPhase::began) touches_armed_.push_back(t.id);
        // Touches are told apart by id, so lifting a finger that was already down does not count
        // even while a newer one is armed.
        bool armed = std::find(touches_armed_.begin(), touches_armed_.end(), t.id) != touches_armed_.end();
        if (armed && t.phase == TouchPhase::ended) close_now = true;
    }
    // Measured in real time, because the game clock may be standing still while the advert is up.
    if (setup_.auto_close_seconds > 0 && real_time() - opened_at_ >= setup_.auto_close_seconds) close_now = true;
    if (close_now) close(true);
}

void HttpAdvertising::close(bool told) {
    if (!open_) return;
    const uint64_t id = open_;
    open_ = 0;
    drop_overlay();
    if (paused_audio_) {
        audio().set_paused(audio_was_paused_);
        paused_audio_ = false;
    }
    // The input that closed it belongs to the advert: the game stays held for the
    // rest of this frame and never sees it.
    closing_frame_ = pause_on_background_;
    auto it = slots_.find(id);
    if (it == slots_.end()) return;
    Slot& s = *it->second;
    // A spent advert no longer counts as loaded and needs a new load before it can be shown again.
    if (s.state == State::showing) s.state = State::spent;
    s.image.reset();
    // False when the advert is destroyed or its scene unloads: the overlay and the pause are
    // undone just the same, but no closed event follows.
    if (told) {
        log::info("advertising: interstitial closed");
        emit("closed", s);
        pending_.push_back({id, Kind::closed, {}});
    }
}

void HttpAdvertising::drop_overlay() {
    if (Object* o = overlay_.get()) o->destroy();
    overlay_ = nullptr;
    overlay_image_.reset();
}

void HttpAdvertising::destroy(Slot& s) {
    // A fetch in flight cannot be cancelled, so its result is made stale instead.
    ++s.generation;
    if (open_ == s.id) close(false);
    if (show_asked_ == s.id) show_asked_ = 0;
    if (Object* o = s.shown.get()) o->destroy();
    s.shown = nullptr;
    s.image.reset();
    s.state = State::destroyed;
}

void HttpAdvertising::forget(Slot& s) {
    // Destroying comes first, while the slot is still registered, because close looks it up by id;
    // the entry then goes before the slot's memory does.
    destroy(s);
    slots_.erase(s.id);
}

// ---- the frame ------------------------------------------------------------------

void HttpAdvertising::begin_frame(Engine& e) {
    scene_ = e.scene();
    // Runs before deliver so that a finished load is announced in this same frame. The scene is
    // set first because place_banner needs it.
    take_results();
    // watch_close is skipped in the frame an advert opens, so a key press belonging to that frame
    // cannot close it at once.
    if (show_asked_) open_pending(scene_);
    else watch_close();
    place_overlay();
    deliver();
}

void HttpAdvertising::end_frame(Engine&) { closing_frame_ = false; }

bool HttpAdvertising::holds_scene() const { return pause_on_background_ && (open_ != 0 || closing_frame_); }

void HttpAdvertising::scene_unloading(Engine&, Scene& s) {
    if (&s != scene_) return;
    // The objects go with the scene; the adverts' owners do too.
    overlay_ = nullptr;
    // overlay_ was cleared first, so this restores the sound and the slot's state without
    // destroying objects the scene is already taking down.
    close(false);
    show_asked_ = 0;
    for (auto& [id, slot] : slots_) slot->shown = nullptr;
    scene_ = nullptr;
}

void HttpAdvertising::deliver() {
    std::vector<Pending> now;
    // Handlers run from a private list: one that calls load again may add to pending_, and that
    // entry waits for the next frame instead of upsetting this loop.
    now.swap(pending_);
    for (Pending& p : now) {
        auto it = slots_.find(p.slot);
        // Checked for each entry, as a handler called earlier in this pass may have destroyed or
        // released the advert.
        if (it == slots_.end() || it->second->state == State::destroyed) continue;
        Slot& s = *it->second;
        if (p.kind == Kind::failed) emit("failed", s, p.message);
        if (p.kind == Kind::loaded) emit("loaded", s);
        // Copies: a handler may destroy the advert, and the subscription with it.
        const Events ev = *s.events;
        switch (p.kind) {
        case Kind::loaded:
            if (ev.loaded) ev.loaded();
            break;
        case Kind::failed:
            if (ev.failed_to_load) ev.failed_to_load(p.message);
            break;
        case Kind::opening:
            if (ev.opening) ev.opening();
            break;
        case Kind::closed:
            if (ev.closed) ev.closed();
            break;
        }
    }
}

void HttpAdvertising::emit(std::string_view kind, const Slot& s, std::string message) {
    // Unconfigured, a run's events stay as they were without adverts.
    if (address_.empty()) return;
    nlohmann::json f = {{"ad", s.banner ? "banner" : "interstitial"}, {"unit", s.unit}};
    if (!message.empty()) f["message"] = message;
    events::emit_kind("advert", kind, std::move(f));
}

}  // namespace kel::ads

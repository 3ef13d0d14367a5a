#pragma once
// The advertising service on a small HTTP advert server (tools/advert_service is
// a stand-in for one). Loads run on one worker thread with a short time-out; the
// frame thread only picks their results up, once per frame, and delivers the
// adverts' events then. A shown interstitial covers the screen; with the
// pause-on-background switch on, the game stands still meanwhile (no steps, no
// updates, the game clock stopped, sounds paused) and a click, a touch, Escape
// or gamepad B closes it.
//
// The request, a plain GET with nothing about the player or the device in it:
//   GET /interstitial?app=APP&unit=UNIT&npa=1&children=0&test_device=SIMULATOR&test_device=...
//   GET /banner?...the same keys...
// npa is 1 (non-personalised) unless the request's extra "npa" says 0. The reply
// is a PNG (at most kAdvertBodyCap bytes, kAdvertMaxSide pixels a side); any
// other status, a time-out or anything that is not such a PNG is a load failure
// with a message.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/handle.h"
#include "engine/platform/advertising.h"

namespace kel {

class Object;
class Texture;

namespace ads {

class HttpInterstitial;
class HttpBanner;

inline constexpr size_t kAdvertBodyCap = 1u << 20;
inline constexpr int kAdvertMaxSide = 2048;

// Pixels of an advert, four bytes each, bottom row first (as textures keep them).
struct AdvertImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
// A PNG within the caps, or nothing and why in `error`.
std::optional<AdvertImage> decode_advert_image(std::string_view bytes, std::string* error);

// The query string of a request (without "?"); only the ids, npa, children and the test devices.
std::string advert_query(const std::string& app_id, const std::string& unit_id, const Request& request);

struct HttpSetup {
    std::chrono::milliseconds timeout{1500};  // per connection and per read
    // More than 0: a shown interstitial closes by itself after this many seconds of
    // real time (headless runs, where nobody can close it).
    double auto_close_seconds = 0;
};

class HttpAdvertising : public Service, public EngineService {
public:
    // Installs itself as ads::service() for its lifetime.
    explicit HttpAdvertising(HttpSetup setup = {});
    ~HttpAdvertising() override;
    HttpAdvertising(const HttpAdvertising&) = delete;
    HttpAdvertising& operator=(const HttpAdvertising&) = delete;

    // Reads the server's address from the settings store (kServiceAddressKey).
    void initialize(const std::string& app_id) override;
    void set_pause_on_background(bool on) override { pause_on_background_ = on; }
    std::shared_ptr<Interstitial> create_interstitial(const std::string& unit_id) override;
    std::shared_ptr<Banner> create_banner(const std::string& unit_id, BannerSize size,
                                          BannerPosition position) override;

    void begin_frame(Engine& e) override;
    void end_frame(Engine& e) override;
    void scene_unloading(Engine& e, Scene& s) override;
    bool holds_scene() const override;

    bool showing() const { return open_ != 0; }
    uint64_t requests_sent() const;  // requests that went to the network
    const std::string& address() const { return address_; }

    // One advert as the service tracks it (the interstitial and the banner keep one each).
    struct Slot;

private:
    friend class HttpInterstitial;
    friend class HttpBanner;
    struct Job {
        uint64_t slot, generation;
        std::string address, path;
    };
    struct Result {
        uint64_t slot = 0, generation = 0;
        bool ok = false;
        std::string message;
        AdvertImage image;
    };
    enum class Kind { loaded, failed, opening, closed };
    struct Pending {
        uint64_t slot;
        Kind kind;
        std::string message;
    };

    void load(Slot& s, const Request& r);
    void show(Slot& s);
    void destroy(Slot& s);
    void forget(Slot& s);
    void fail_now(Slot& s, std::string message);
    void work();
    void take_results();
    void open_pending(Scene* scene);
    void watch_close();
    void close(bool told);
    void place_overlay();
    void place_banner(Slot& s);
    void drop_overlay();
    void deliver();
    void emit(std::string_view kind, const Slot& s, std::string message = {});

    HttpSetup setup_;
    std::string app_id_;
    std::string address_;
    bool initialized_ = false;
    bool pause_on_background_ = false;
    uint64_t next_slot_ = 1;
    std::unordered_map<uint64_t, Slot*> slots_;
    std::vector<Pending> pending_;
    Scene* scene_ = nullptr;

    // The shown interstitial: asked for (show), then open from the next frame on.
    uint64_t show_asked_ = 0;
    uint64_t open_ = 0;
    bool closing_frame_ = false;
    bool audio_was_paused_ = false;
    bool paused_audio_ = false;
    double opened_at_ = 0;
    bool mouse_armed_ = false;
    std::vector<int> touches_armed_;
    Ref<Object> overlay_;
    std::shared_ptr<Texture> overlay_image_;

    // The worker.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::vector<Result> results_;
    bool stop_ = false;
    uint64_t sent_ = 0;
    std::thread worker_;
};

}  // namespace ads
}  // namespace kel

#include "advert_service.h"

#include <httplib.h>
#include <stb_easy_font.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace kel::advert_service {

// Leaves out untouched when the text matches no mode; case counts.
bool parse_mode(const std::string& text, Mode& out) {
    if (text == "serve") out = Mode::serve;
    else if (text == "refuse") out = Mode::refuse;
    else if (text == "stall") out = Mode::stall;
    else if (text == "garbage") out = Mode::garbage;
    else return false;
    return true;
}

std::string draw_advert(int width, int height, const std::string& caption) {
    std::vector<uint8_t> px(size_t(width) * size_t(height) * 3);
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t* p = &px[(size_t(y) * size_t(width) + size_t(x)) * 3];
        p[0] = r, p[1] = g, p[2] = b;
    };
    // A sunset: deep blue to orange, with a pale sun and a dark sea below.
    const float cx = width * 0.5f, cy = height * 0.58f, sun = height * 0.22f;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float t = float(y) / float(height);
            float r = 30 + 220 * t, g = 40 + 110 * t, b = 120 - 60 * t;
            // The sea is tested first, so it covers the lower part of the sun: at height 720 the
            // sun would reach down to 576, but the sea begins just below 518.
            if (y > height * 0.72f) r *= 0.25f, g *= 0.35f, b = 90;
            else if (std::hypot(x - cx, y - cy) < sun) r = 255, g = 236, b = 170;
            put(x, y, uint8_t(r), uint8_t(g), uint8_t(b));
        }
    // The caption in block letters, as large as fits two thirds of the width.
    std::vector<char> text(caption.begin(), caption.end());
    text.push_back('\0');
    // At least 1, so an empty caption does not divide by zero below.
    const int tw = std::max(1, stb_easy_font_width(text.data()));
    // The scale is a whole number and at least 1: a 100-pixel banner allows 12 / 7 = 1.7, so its
    // text is drawn at 1. put clips whatever runs over the edge.
    const float scale = std::max(1.0f, std::floor(std::min(width * 0.66f / tw, height * 0.12f / 7.0f)));
    std::vector<char> buf(text.size() * 300 + 1024);
    const int quads = stb_easy_font_print(0, 0, text.data(), nullptr, buf.data(), int(buf.size()));
    const float ox = (width - tw * scale) * 0.5f, oy = height * 0.1f;
    for (int q = 0; q < quads; ++q) {
        // Each quad is four 16-byte vertices that start with x and y; corners 0 and 2 are its top
        // left and bottom right.
        const float* v = reinterpret_cast<const float*>(buf.data() + q * 4 * 16);
        const float* w = reinterpret_cast<const float*>(buf.data() + q * 4 * 16 + 2 * 16);
        for (int y = int(oy + v[1] * scale); y < int(oy + w[1] * scale); ++y)
            for (int x = int(ox + v[0] * scale); x < int(ox + w[0] * scale); ++x) put(x, y, 255, 255, 255);
    }
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size_t(size)); },
        &out, width, height, 3, px.data(), width * 3);
    return out;
}

AdvertServer::AdvertServer(Mode mode) : server_(std::make_unique<httplib::Server>()), mode_(mode) {
    interstitial_png_ = draw_advert(1280, 720, "TEST ADVERT");
    banner_png_ = draw_advert(640, 100, "TEST BANNER");
    auto answer = [this](const httplib::Request& req, httplib::Response& res, const std::string& png) {
        nlohmann::json params = nlohmann::json::object();
        // A repeated key becomes an array: a=1 gives "1", a=1&a=2 gives ["1", "2"], and later
        // values are appended.
        for (const auto& [k, v] : req.params) {
            if (!params.contains(k)) params[k] = v;
            else if (params[k].is_array()) params[k].push_back(v);
            else params[k] = nlohmann::json::array({params[k], v});
        }
        nlohmann::json record = {{"path", req.path}, {"params", params}, {"remote", req.remote_addr}};
        Mode mode;
        {
            std::unique_lock lock(mutex_);
            requests_.push_back(record);
            mode = mode_;
        }
        // Called with the lock released, so the callback can use requests() or set_mode(), which
        // take it.
        if (on_request) on_request(record);
        switch (mode) {
        case Mode::serve:
            res.set_content(png, "image/png");
            break;
        case Mode::refuse:
            res.status = 503;
            res.set_content("no adverts now\n", "text/plain");
            break;
        case Mode::stall: {
            // Nothing until the client has given up, or the server stops.
            std::unique_lock lock(mutex_);
            // Waiting releases mutex_, so other requests can still be recorded; stop() ends the
            // wait early.
            stalls_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
            res.status = 503;
            break;
        }
        case Mode::garbage: {
            std::string junk = png.substr(0, 8);  // the PNG signature, then nonsense
            for (int i = 0; i < 4000; ++i) junk += char((i * 7919) & 0xff);
            res.set_content(junk, "image/png");
            break;
        }
        }
    };
    server_->Get("/interstitial", [=, this](const httplib::Request& q, httplib::Response& r) {
        answer(q, r, interstitial_png_);
    });
    server_->Get("/banner", [=, this](const httplib::Request& q, httplib::Response& r) { answer(q, r, banner_png_); });
}

AdvertServer::~AdvertServer() { stop(); }

bool AdvertServer::start(int port) {
    if (thread_.joinable()) return false;
    // Port 0 takes any free port; binding here makes port_ known before the thread starts.
    port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the server runs would be lost, and its thread left waiting in accept.
    for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server_->is_running();
}

void AdvertServer::stop() {
    {
        // Set under the lock so that a handler between its check and its wait cannot miss the
        // wake-up; the join below would then have to sit out the 30 seconds.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stalls_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void AdvertServer::set_mode(Mode m) {
    std::lock_guard lock(mutex_);
    // A request already being answered keeps the mode it read, so a stalled one stays stalled.
    mode_ = m;
}

std::vector<nlohmann::json> AdvertServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace kel::advert_service

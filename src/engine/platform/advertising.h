#pragma once
// What the game asks of an advertising service: initialise it, build advert
// requests, load and show a full-screen advert (an interstitial) and a banner.
// Every advert reports five events; the service delivers them on the main
// thread, once per frame, whatever thread did the loading.
//
//   ads::Service* s = ads::service();
//   s->set_pause_on_background(true);
//   s->initialize(app_id);
//   auto ad = s->create_interstitial(unit_id);
//   ad->events.loaded = [] { ... };
//   ad->load(ads::RequestBuilder().add_test_device("SIMULATOR").add_extra("npa", "1").build());
//   if (ad->is_loaded()) ad->show();
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kel::ads {

// Where the game keeps the service's configuration (settings store). All unset by
// default: then every load fails at once and nothing is asked of the network.
inline constexpr const char* kServiceAddressKey = "advert_service";       // "host[:port]", plain HTTP
inline constexpr const char* kAppIdKey = "advert_app";                    // application identifier
inline constexpr const char* kInterstitialUnitKey = "advert_interstitial";  // interstitial's ad-unit identifier
inline constexpr const char* kBannerUnitKey = "advert_banner";            // banner's ad-unit identifier

struct Request {
    std::vector<std::string> test_devices;
    bool child_directed = false;
    std::vector<std::pair<std::string, std::string>> extras;  // in the order added
    // The value of an extra, or empty.
    std::string extra(const std::string& key) const;
};

class RequestBuilder {
public:
    RequestBuilder& add_test_device(std::string id);
    RequestBuilder& tag_for_child_directed_treatment(bool on);
    // A later value for the same key replaces the earlier one.
    RequestBuilder& add_extra(std::string key, std::string value);
    Request build() const { return r_; }

private:
    Request r_;
};

// Subscriptions; an empty one is simply not called.
struct Events {
    std::function<void()> loaded;
    std::function<void(const std::string& message)> failed_to_load;
    std::function<void()> opening;
    std::function<void()> closed;
    std::function<void()> left_application;
};

// A full-screen advert. It shows once: after it has been shown it is no longer
// loaded. Once destroyed it does nothing and reports nothing more.
class Interstitial {
public:
    virtual ~Interstitial() = default;
    Events events;
    virtual void load(const Request& request) = 0;
    virtual bool is_loaded() const = 0;
    virtual void show() = 0;
    virtual void destroy() = 0;
};

enum class BannerSize { smart };      // as wide as the screen
enum class BannerPosition { bottom };

// A strip advert; it shows itself once loaded, until destroyed.
class Banner {
public:
    virtual ~Banner() = default;
    Events events;
    virtual void load(const Request& request) = 0;
    virtual void destroy() = 0;
};

class Service {
public:
    virtual ~Service() = default;
    virtual void initialize(const std::string& app_id) = 0;
    // On: the application stands still while a full-screen advert is shown.
    virtual void set_pause_on_background(bool on) = 0;
    virtual std::shared_ptr<Interstitial> create_interstitial(const std::string& unit_id) = 0;
    virtual std::shared_ptr<Banner> create_banner(const std::string& unit_id, BannerSize size,
                                                  BannerPosition position) = 0;
};

// The service the game uses; null until one is installed.
Service* service();
void install(Service* s);  // not owned; null uninstalls

}  // namespace kel::ads

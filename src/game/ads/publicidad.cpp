/*
 * Runs one interstitial and one banner through the advertising service's events. Init copies the
 * ids from the settings store, starts the service and requests an interstitial; the handlers
 * attached to that advert then decide whether to show it, load again or stop. Each request
 * replaces the interstitial held so far, and showing falls back to a request when nothing is
 * loaded. The banner has its own request and its handlers only log. Init has to come first,
 * because it fills in the unit ids the requests use.
 */
#include "game/ads/publicidad.h"

#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/platform/settings_store.h"

namespace kel::game {

void publicidad::describe_methods(MethodTable& t) {
    t.add("Init", &publicidad::Init);
    t.add("ensena_publi2", &publicidad::ensena_publi2);
    t.add("inicia_banners", &publicidad::inicia_banners);
    t.add("reinicia_publi", &publicidad::reinicia_publi);
    t.add("ShowInterstitial", &publicidad::ShowInterstitial);
    t.add("RequestBanner", &publicidad::RequestBanner);
}

void publicidad::awake() {
    se_puede = false;
    permiso = false;
}

// The adverts go with the race scene: one still showing closes with it.
void publicidad::on_destroy() {
    destroy_interstitial();
    // destroy() is called outright because the banner is held by a shared_ptr: reset() alone would
    // only give up this reference.
    if (bannerView) bannerView->destroy();
    bannerView.reset();
}

void publicidad::Init() {
    SettingsStore& store = settings();
    if (store.get_int("result_gdpr_sdk") == 0) npa = 1;
    app_id = store.get_text(ads::kAppIdKey);
    interstitial_unit = store.get_text(ads::kInterstitialUnitKey);
    banner_unit = store.get_text(ads::kBannerUnitKey);
    // Without a service the ids are still read and the flags still set; RequestInterstitial then
    // leaves the interstitial null.
    if (ads::Service* s = ads::service()) {
        s->set_pause_on_background(true);
        s->initialize(app_id);
    }
    RequestInterstitial();
    primera = true;
    se_puede = true;
}

// npa goes out as text, "0" or "1", and is read when the request is built, so a later change
// reaches the next load but not one already started.
ads::Request publicidad::CreateAdRequest() const {
    return ads::RequestBuilder()
        .add_test_device("SIMULATOR")
        .add_test_device("0123456789ABCDEF0123456789ABCDEF")
        .tag_for_child_directed_treatment(false)
        .add_extra("npa", std::to_string(npa))
        .build();
}

void publicidad::destroy_interstitial() {
    if (interstitial) interstitial->destroy();
    interstitial.reset();
}

// The old interstitial is dropped before the service is looked up, so afterwards the pointer is
// either null or a new advert, not a used one.
void publicidad::RequestInterstitial() {
    destroy_interstitial();
    ads::Service* s = ads::service();
    if (!s) return;
    interstitial = s->create_interstitial(interstitial_unit);
    // The events may come after this component is gone with its scene.
    Ref<publicidad> self(this);
    // The handlers are attached before load() so that no event of this load is missed. They
    // capture the Ref instead of `this` and do nothing once it yields null.
    ads::Events& ev = interstitial->events;
    ev.loaded = [self] {
        if (publicidad* p = self.get()) p->HandleInterstitialLoaded();
    };
    ev.failed_to_load = [self](const std::string& m) {
        if (publicidad* p = self.get()) p->HandleInterstitialFailedToLoad(m);
    };
    ev.opening = [self] {
        if (publicidad* p = self.get()) p->HandleInterstitialOpened();
    };
    ev.closed = [self] {
        if (publicidad* p = self.get()) p->HandleInterstitialClosed();
    };
    ev.left_application = [self] {
        if (publicidad* p = self.get()) p->HandleInterstitialLeftApplication();
    };
    interstitial->load(CreateAdRequest());
}

// Calling this again replaces the banner: the old one is destroyed first, then the new one gets
// its handlers before it loads.
void publicidad::RequestBanner() {
    if (bannerView) bannerView->destroy();
    bannerView.reset();
    ads::Service* s = ads::service();
    if (!s) return;
    bannerView = s->create_banner(banner_unit, ads::BannerSize::smart, ads::BannerPosition::bottom);
    Ref<publicidad> self(this);
    ads::Events& ev = bannerView->events;
    ev.loaded = [self] {
        if (publicidad* p = self.get()) p->HandleAdLoaded();
    };
    ev.failed_to_load = [self](const std::string& m) {
        if (publicidad* p = self.get()) p->HandleAdFailedToLoad(m);
    };
    ev.opening = [self] {
        if (publicidad* p = self.get()) p->HandleAdOpened();
    };
    ev.closed = [self] {
        if (publicidad* p = self.get()) p->HandleAdClosed();
    };
    ev.left_application = [self] {
        if (publicidad* p = self.get()) p->HandleAdLeftApplication();
    };
    bannerView->load(CreateAdRequest());
}

void publicidad::HandleInterstitialLoaded() {
    log::info("HandleInterstitialLoaded event received");
    if (!primera) return;
    // Cleared before showing, so this happens once per Init; later loads stay ready until
    // ShowInterstitial is called.
    primera = false;
    ShowInterstitial();
}

void publicidad::HandleInterstitialFailedToLoad(const std::string& message) {
    log::info("HandleInterstitialFailedToLoad event received with message: " + message);
    if (vid_error) {
        // Applies to a single failure: the flag is cleared before the message goes out, and
        // err_time2 is left alone, so the next failure takes the retry path below.
        vid_error = false;
        object().send("go_error");
        return;
    }
    // One retry, then a stop: the first failure makes the count 1 and requests again, the second
    // makes it 2, resets it to 0 and returns. Without that stop, a device with no connection would
    // request without end.
    err_time2 += 1;
    if (err_time2 > 1) {
        err_time2 = 0;
        return;
    }
    RequestInterstitial();
}

void publicidad::HandleInterstitialOpened() { log::info("HandleInterstitialOpened event received"); }

void publicidad::HandleInterstitialClosed() {
    log::info("HandleInterstitialClosed event received");
    RequestInterstitial();
}

void publicidad::HandleInterstitialLeftApplication() { log::info("HandleInterstitialLeftApplication event received"); }

void publicidad::ensena_publi2() {
    se_puede = true;
    log::info("intento interstial");
    ShowInterstitial();
}

// When nothing is loaded, this call shows nothing and starts a new load, which also discards one
// still in progress. The new advert appears by itself only if primera is still set.
void publicidad::ShowInterstitial() {
    if (interstitial && interstitial->is_loaded()) interstitial->show();
    else RequestInterstitial();
}

void publicidad::reinicia_publi() {
    if (se_puede) destroy_interstitial();
    RequestInterstitial();
}

void publicidad::inicia_banners() {
    permiso = true;
    RequestInterstitial();
}

void publicidad::HandleAdLoaded() { log::info("HandleAdLoaded event received"); }
void publicidad::HandleAdFailedToLoad(const std::string& message) {
    log::info("HandleFailedToReceiveAd event received with message: " + message);
}
void publicidad::HandleAdOpened() { log::info("HandleAdOpened event received"); }
void publicidad::HandleAdClosed() { log::info("HandleAdClosed event received"); }
void publicidad::HandleAdLeftApplication() { log::info("HandleAdLeftApplication event received"); }

}  // namespace kel::game

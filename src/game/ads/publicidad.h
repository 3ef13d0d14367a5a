#pragma once
// The advert component on "zzMain": initialises the advertising service when the
// race controller says "Init", keeps one full-screen advert loaded, shows the
// first one as soon as it has loaded and another at each restart
// ("ensena_publi2"), and preloads the next whenever one is closed. Nothing in
// the game waits for it. Non-personalised adverts unless the player said Yes on
// the consent screen.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/component.h"
#include "engine/platform/advertising.h"

namespace kel::game {

class publicidad : public Behaviour {
    KEL_METHODS(publicidad)
public:
    std::shared_ptr<ads::Banner> bannerView;
    std::shared_ptr<ads::Interstitial> interstitial;
    float deltaTime = 0;
    bool vid_error = false;  // the next load failure sends "go_error" instead of retrying
    int32_t err_time2 = 0;   // load failures since the last retry cycle
    int32_t npa = 0;         // 1: non-personalised adverts
    bool visto_video = false;
    bool primera = false;    // the next loaded interstitial is shown at once
    bool se_puede = false;   // adverts may be shown
    bool primera_vez = false;
    bool permiso = false;

    static inline std::string outputMessage;
    static void set_outputMessage(std::string m) { outputMessage = std::move(m); }

    // The service's configuration, read from the settings store at "Init".
    std::string app_id, interstitial_unit, banner_unit;

    void awake() override;
    void on_destroy() override;

    void Init();
    void ensena_publi2();
    void inicia_banners();
    void reinicia_publi();
    void ShowInterstitial();
    void RequestBanner();
    void RequestInterstitial();
    ads::Request CreateAdRequest() const;

    void HandleInterstitialLoaded();
    void HandleInterstitialFailedToLoad(const std::string& message);
    void HandleInterstitialOpened();
    void HandleInterstitialClosed();
    void HandleInterstitialLeftApplication();
    void HandleAdLoaded();
    void HandleAdFailedToLoad(const std::string& message);
    void HandleAdOpened();
    void HandleAdClosed();
    void HandleAdLeftApplication();

    static void describe_methods(MethodTable& t);

private:
    void destroy_interstitial();
};

}  // namespace kel::game

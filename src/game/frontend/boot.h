#pragma once
// The boot scene's decision (consent screen or straight on), and the level
// loader of the two loading screens.
#include <memory>
#include <optional>
#include <string>

#include "engine/core/component.h"
#include "engine/core/sequence.h"
#include "game/frontend/consent_query.h"

namespace kel {
class SettingsStore;
}

namespace kel::game {

// On the boot scene: loads `escena`, or the consent screen while the player has
// not answered it and the ad service does not say it is unneeded here.
class loading : public Behaviour {
public:
    // The consent-region query's address, from the ad-service setting; empty without one.
    static std::string EU_QUERY_URL();
    // The query's answer, asked at most once per process.
    static inline std::optional<bool> m_isGDPRApplicable;
    // Asks (waiting at most the query's time-out) on first use.
    static bool IsGDPRApplicable();
    // Forgets the answer, as a new process would (tests).
    static void forget_answer();

    std::string escena;

    void start() override;
    void update() override;

private:
    void decide(bool needed, const char* source);
    bool waiting_ = false;
};

// Key of the half-resolution switch: absent or 1 on, 0 off.
inline constexpr const char* kHalfResolutionKey = "half_resolution";
// A screen at least this wide draws its 3D picture at half size while the switch is on.
inline constexpr int kHalfResolutionFromWidth = 1500;
bool half_resolution_on(const SettingsStore& store);
void apply_loading_resolution(const SettingsStore& store);

// On a loading scene: one second later loads `qnivel`, where "mundo" is the city
// scene of the current time of day.
class loadLevel : public Behaviour {
public:
    std::string qnivel;

    void start() override;
    Sequence carga();
};

}  // namespace kel::game

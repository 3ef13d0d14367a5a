#pragma once
// The police car's light bar and siren. The race controller launches the car
// itself (`principal::lanza_robocop`); its driving is the car controller's.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/engine.h"
#include "engine/core/object.h"

namespace kel::game {

class principal;

// Two halves of six lamps, 0–2 and 3–5, alternating every 0.25 s.
class lucescop : public Behaviour {
    KEL_METHODS(lucescop)
public:
    std::vector<Ref<Object>> luces;

    void start() override;
    void trapo();
    Sequence enciende();
    Sequence apaga();

    static void describe_methods(MethodTable& t);

private:
    void halves(bool first_on);
};

// Plays by itself; silenced when sound effects are off.
class sonid_sirena : public Behaviour {
    KEL_METHODS(sonid_sirena)
public:
    void start() override;
    static void describe_methods(MethodTable&) {}
};

// Launches the police a set time after every "go", as if the player had pressed
// the police control then (demonstrations and tests).
class PoliceTimer : public EngineService {
public:
    explicit PoliceTimer(double seconds_after_go) : delay_(seconds_after_go) {}
    void begin_frame(Engine& engine) override;

private:
    double delay_;
    Ref<principal> race_;  // looked up again only once gone
    bool was_running_ = false;
    double launch_at_ = -1;
};

}  // namespace kel::game

/*
 * Walks the menu through a LAN game one step at a time, with step_ holding the place between
 * frames. end_frame does nothing until the menu scene, its home object and an unblocked home are
 * all there, so a slow load only delays the step. A client is done once it has asked to join; a
 * host goes on through lobby and waiting.
 */
#include "app/lobby_driver.h"

#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "game/frontend/home.h"
#include "game/frontend/scene_names.h"
#include "game/state/shared_state.h"

namespace kel::app {

LobbyDriver::LobbyDriver(bool host, int players, std::string join_address, int level)
    : host_(host), players_(players), address_(std::move(join_address)), level_(level) {}

void LobbyDriver::end_frame(Engine& e) {
    if (step_ == Step::done || !e.scene() || e.scene()->name() != game::kMenuScene) return;
    Object* o = e.scene()->find("home");
    auto* h = o ? o->get<game::home>() : nullptr;
    if (!h || h->block) return;
    using game::home_static;
    namespace panel = game::panel;
    switch (step_) {
        case Step::menu:
            // Once the menu has loaded the stored choices and shown its first panel.
            if (h->current_menu != panel::main && h->current_menu != panel::rating) return;
            if (!h->sequence_running("start") && h->started()) {
                home_static::tipo_juego = game::mode::network;
                home_static::current_level = level_;
                if (host_) {
                    h->hostgame();
                } else if (address_.empty()) {
                    h->joingame();
                } else {
                    h->join_at(address_);
                }
                step_ = host_ ? Step::lobby : Step::done;
            }
            break;
        case Step::lobby:
            // Choosing the level and seeing the lobby open may fall in different frames, so the
            // step changes only when the lobby panel is up.
            if (h->current_menu == panel::levels) h->carga_mundo();
            if (h->current_menu == panel::host_lobby) step_ = Step::waiting;
            break;
        case Step::waiting:
            // numjugadores leaves out the host: with players_ 3 the game starts at 2, and the log
            // says 3.
            if (home_static::numjugadores >= players_ - 1) {
                log::info("lobby: " + std::to_string(home_static::numjugadores + 1) + " players in; starting");
                h->arranca();
                step_ = Step::done;
            }
            break;
        case Step::done: break;
    }
}

}  // namespace kel::app

/*
 * Draws two small screens that connect to or host a game server by hand. Neither keeps a
 * connection state of its own: each on_gui call reads the session's role and picks the button and
 * text from it. The client also tries to connect once in start(), while the server waits for its
 * button.
 */
#include "game/net/test_screens.h"

#include "engine/core/log.h"
#include "engine/network/net_session.h"
#include "engine/ui/gui.h"

namespace kel::game {

namespace {

NetSession* session_of(const Behaviour& b) {
    NetSession* s = NetSession::of(b.scene());
    // The drawing code asks NetSession directly, so this warning comes on a start or a button
    // press, not on each redraw.
    if (!s) log::warn("network test screen: no game networking in this scene");
    return s;
}

}  // namespace

void client::start() {
    if (NetSession* s = session_of(*this)) s->connect(kTestScreenAddress, port);
}

void client::on_gui() {
    msg = gui::text_field(Rect(10, 100, 300, 20), msg);
    NetSession* s = NetSession::of(scene());
    Rect button(10, 350, 100, 30);
    if (!s || s->role() == NetRole::none) {
        // Overwrites whatever was typed into the field above.
        msg = "Without connection";
        if (gui::button(button, "Conect"))
            if (NetSession* n = session_of(*this)) n->connect(kTestScreenAddress, port);
    } else {
        msg = "Conected";
        if (gui::button(button, "Off")) {
            s->disconnect();
            msg = "Without connection";
        }
    }
}

void server::on_gui() {
    msg = gui::text_field(Rect(10, 10, 300, 20), msg);
    NetSession* s = NetSession::of(scene());
    Rect button(10, 35, 100, 30);
    // While idle the message is left alone here, so typed text stays until the server runs.
    if (!s || s->role() == NetRole::none) {
        if (gui::button(button, "Start"))
            if (NetSession* n = session_of(*this)) n->start_server(10, port, false);
    } else {
        msg = "Server OK!";
        if (gui::button(button, "Off")) {
            s->disconnect();
            msg = "Click to   start";
        }
    }
}

}  // namespace kel::game

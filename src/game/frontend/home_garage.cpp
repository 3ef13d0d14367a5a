// The garage: the raft that rises with the chosen car, the half-turn flips to
// the next or previous car, the paint picker and the player's name.
#include <cmath>
#include <numbers>

#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/platform/settings_store.h"
#include "engine/render/renderer.h"
#include "engine/render/screen.h"
#include "engine/render/texture.h"
#include "engine/ui/gui.h"
#include "engine/ui/screen_ui.h"
#include "game/state/stored_settings.h"
#include "game/frontend/buttons.h"
#include "game/frontend/home.h"
#include "game/state/shared_state.h"
#include "game/vehicles/display_car.h"

namespace kel::game {

namespace {

// Runs the garage: a raft with two seats rises, flips to bring up another car and sinks again.
// emerge_balsa_steps fills seat 0 and ramps balsaY, which fixed_update turns into the raft's
// height and sway, while flip_car fills the hidden seat and leaves the turning to fixed_update.
// The shared angle_car tells which seat is up: 0 for seat 0, 180 for seat 1. colorP repaints the
// body that place_display_car last handed it, and esconde_balsa_steps reads that paint back and
// stores it with the name and car number.
float now() { return float(game_time()); }


}  // namespace

Object* home::car_on_show() const {
    // flip_car switches angle_car as the turn begins, so during a flip this already answers with
    // the incoming car.
    Object* car = carro_escena[angle_car == 180 ? 1 : 0].get();
    return car ? car->find_child("body") : nullptr;
}

void home::paint_car_on_show(Color c) {
    if (Object* body = car_on_show())
        if (auto* r = body->get<Renderer>()) r->material().set_color(c);
}

void home::set_raft_height(float y) {
    if (!balsa) return;
    Vec3 p = balsa->position();
    balsa->set_position({p.x, y, p.z});
}

void home::set_select_button(const char* method) {
    if (TCarro) TCarro->text = "Select";
    Object* panel = size_t(panel::garage) < Menus.size() ? Menus[size_t(panel::garage)].get() : nullptr;
    if (Object* select = panel ? panel->find_child("Select") : nullptr)
        if (auto* b = select->get<botones>()) b->funcion = method;
}

void home::place_display_car(int seat, float height_offset) {
    Ref<Object>& slot = carro_escena[size_t(seat)];
    // The old car goes before the checks below, so a missing seat point or a car number outside
    // carros leaves the seat empty instead of showing a stale car.
    if (slot) slot->destroy();
    slot.reset();
    Object* point = car_points[size_t(seat)].get();
    int car = home_static::current_carro;
    if (!point || car < 0 || size_t(car) >= carros.size()) return;
    Vec3 at = point->position() + Vec3(0, height_offset, 0);
    Object* made = scene().instantiate(carros[size_t(car)], at, point->rotation(), balsa.get());
    if (!made) return;
    hold_display_car(*made);
    slot = made;
    // The picker must follow the newest car, or it would go on painting the body on the other
    // seat.
    if (gotero)
        if (auto* picker = gotero->get<colorP>()) picker->cosa = made->find_child("body");
}

// ---- raising and sinking the raft --------------------------------------------------------

Sequence home::emerge_balsa_steps() {
    stop_sequence("esconde");
    set_select_button("despues_tipo");
    const std::string& name = home_static::stringToEdit;
    if (informa && (name == "GUEST" || name == "Guest")) informa->text = "   Tap on \"GUEST\" to modify your name.";
    auto* picker_img = gotero ? gotero->get<ScreenImage>() : nullptr;
    if (picker_img) picker_img->position.x = 1.1f;
    if (gotero) gotero->set_active(true);
    if (!balsa) co_return;
    if (auto* r = balsa->get<Renderer>()) r->set_enabled(true);
    Vec3 e = balsa->local_euler_angles();
    // Roll returns to 0 because a flip may have left the raft upside down, and seat 0, filled
    // below, has to be the upper one.
    balsa->set_local_euler_angles({e.x, e.y, 0});
    balsaY = -90 * sentido_mundo;
    set_raft_height(balsaY + 1.5f * std::sin(starttime - now()));
    balsa->set_parent(nullptr);
    // Read after the raft is detached, so this is its world yaw; fixed_update sways around it.
    angY = balsa->local_euler_angles().y;

    angle_car = 0;
    place_display_car(0, home_static::current_carro == 0 ? -car0_offset : 0.0f);
    if (!primera_vez) paint_car_on_show(home_static::current_color);

    co_await wait_seconds(0.3);
    for (int k = 0; k < 46; ++k) {
        // i runs from -45.1 to -0.1, so with sentido_mundo at 1 balsaY climbs from -90.2 to -0.2
        // while the picker slides from about 1.21 to 0.88. Only balsaY is set here; fixed_update
        // moves the raft.
        float i = -45.1f + float(k);
        balsaY = 2 * i * sentido_mundo;
        if (picker_img) picker_img->position.x = 0.88f - 0.007333333f * i;
        co_await next_frame();
    }
}

Sequence home::esconde_balsa_steps() {
    stop_sequence("emerge");
    if (informa) informa->text.clear();
    SettingsStore& store = settings();
    store.set_text("Player_Name", home_static::stringToEdit);
    store.set_int("current_carro", home_static::current_carro);
    // The paint has to be read before angle_car is reset below: car_on_show picks its seat by
    // angle_car and would otherwise look at seat 0 even when seat 1 is up. With no car on show the
    // earlier colour is kept.
    if (Object* body = car_on_show())
        if (auto* r = body->get<Renderer>()) home_static::current_color = r->material().color();
    store.set_float("red", home_static::current_color.r);
    store.set_float("green", home_static::current_color.g);
    store.set_float("blue", home_static::current_color.b);
    angle_car = 0;
    auto* picker_img = gotero ? gotero->get<ScreenImage>() : nullptr;
    for (int k = 0; k < 46; ++k) {
        float i = -45.1f + float(k);
        // The ramp of the rise in reverse: with sentido_mundo at 1, balsaY goes from 0.2 down to
        // -89.8.
        balsaY = -2 * i * sentido_mundo - 90 * sentido_mundo;
        set_raft_height(balsaY + 1.5f * std::sin(starttime - now()));
        if (picker_img) picker_img->position.x = 1.1f + 0.007333333f * i;
        co_await next_frame();
    }
    if (balsa) {
        balsa->set_parent(cam.get());
        if (auto* r = balsa->get<Renderer>()) r->set_enabled(false);
    }
    // Empty seats also switch the garage off: fixed_update stops swaying the raft without a car on
    // seat 0, and on_gui drops the name field when both are gone.
    for (Ref<Object>& car : carro_escena) {
        if (car) car->destroy();
        car.reset();
    }
    if (gotero) gotero->set_active(false);
}

// ---- flips -----------------------------------------------------------------------------------

void home::Da_vuelta_coche() { flip_car(1); }
void home::Da_vuelta_coche_izq() { flip_car(-1); }

void home::flip_car(int direction) {
    // A second flip during a turn would replace the car on the seat that is turning away and
    // restart the timer, so it is ignored.
    if (vuelta_coche) return;
    sentido_vuelta = direction;
    starttime = now();
    int& car = home_static::current_carro;
    // Adding kCarCount keeps the left operand from going negative: from car 0, a step of -1 gives
    // kCarCount - 1.
    car = (car + direction + kCarCount) % kCarCount;
    int seat;
    float offset = 0;
    if (angle_car == 180) {
        seat = 0;
        angle_car = 0;
        if (car == 0) offset = -car0_offset;
    } else {
        seat = 1;
        angle_car = 180;
        // Seat 1 is filled while it faces down, so car 0 is shifted up here to sit lower once the
        // half turn is done; hence the opposite sign to seat 0.
        if (car == 0) offset = car0_offset;
    }
    place_display_car(seat, offset);
    set_select_button("despues_tipo");
    vuelta_coche = true;
}

void home::fixed_update() {
    poll_host_list();
    if (!balsa) return;
    const float t0 = starttime, t = now();
    if (vuelta_coche) {
        // With u = 3 * (t - t0) this sine equals sin(u), which stays positive until u reaches pi,
        // so a flip lasts pi / 3, about 1.05 seconds.
        if (std::sin(3 * (t0 - t) - std::numbers::pi_v<float>) <= 0) {
            vuelta_coche = false;
        } else {
            float s = std::sin(3 * (t0 - t) - std::numbers::pi_v<float> / 2);
            // s equals -cos(u). With sentido_mundo at 1 the roll eases from 180 to 0 when seat 0
            // comes up, and from 0 to -180 when seat 1 does; sentido_vuelta mirrors the direction.
            float b = angle_car == 0 ? 90 * sentido_mundo - 90 * s : -90 * sentido_mundo - 90 * s;
            Vec3 e = balsa->local_euler_angles();
            balsa->set_local_euler_angles({e.x, e.y, b * float(sentido_vuelta)});
            return;
        }
    }
    // emerge_balsa_steps fills seat 0 and flips only replace its car, so this seat alone tells
    // whether the raft is out, even with seat 1 up.
    if (!carro_escena[0]) return;
    float w = std::sin(t0 - t);
    set_raft_height(balsaY + 1.5f * w);
    Vec3 e = balsa->local_euler_angles();
    balsa->set_local_euler_angles({0.9f * w, angY + 1.1f * w, e.z});
}

// ---- the name field ---------------------------------------------------------------------

void home::on_gui() {
    if (current_menu != panel::garage || (!carro_escena[0] && !carro_escena[1])) return;
    const float k = ui::pixel_scale();
    const float w = 300 * k, h = 46 * k;
    gui::set_next_control_name("PlayerName");
    std::string typed = gui::text_field(Rect(float(ancho) - w * 0.5f, 0.17f * float(screen::height()), w, h),
                                        home_static::stringToEdit, -1, "BigFontStyle");
    // Cut on every pass, so the label and the name saved when the raft sinks both hold the
    // shortened text.
    home_static::stringToEdit = utf8_prefix(typed, size_t(kPlayerNameMax));
    if (nombre) nombre->text = home_static::stringToEdit;
}

// ---- the paint picker ----------------------------------------------------------------

Color paint_from_palette(Color t) { return Color(1 - t.r, 1 - t.g, 1 - t.b, 1 - t.a); }

bool colorP::sample_at(Vec2 p) {
    if (!fireButton || !fireButton->object().active() || !textura) return false;
    Rect r = fireButton->screen_rect();
    if (!r.contains(p) || r.width <= 0 || r.height <= 0) return false;
    // On a picker 128 pixels wide, a point 32 pixels from its left edge gives px = 16; in a
    // texture 32 texels wide that is column 8.
    px = (p.x - r.x) * 64 / r.width;
    py = (p.y - r.y) * 256 / r.height;
    // A point on the far edge would map to the column just past the last one; the clamp keeps it
    // inside the texture.
    int tx = std::clamp(int(px * float(textura->width()) / 64), 0, textura->width() - 1);
    int ty = std::clamp(int(py * float(textura->height()) / 256), 0, textura->height() - 1);
    Color c = paint_from_palette(textura->get_pixel(tx, ty));
    // The paint is opaque whatever the palette's alpha says: a see-through car is no paint.
    c.a = 1;
    if (cosa)
        if (auto* rend = cosa->get<Renderer>()) rend->material().set_color(c);
    return true;
}

void colorP::fixed_update() {
    ancho = float(screen::width());
    alto = float(screen::height());
    // Began and moved both count, so dragging a finger across the palette repaints the car
    // continuously.
    for (const Touch& t : input().touches())
        if (t.phase == TouchPhase::began || t.phase == TouchPhase::moved) sample_at(t.position);
}

void colorP::update() {
    const Input& in = input();
    // An accelerometer is taken as the sign of a touch device, where fixed_update does the
    // sampling.
    if (in.has_accelerometer()) return;
    if (in.mouse_button_down(MouseButton::left) || in.mouse_button(MouseButton::left)) sample_at(in.mouse_position());
}

}  // namespace kel::game

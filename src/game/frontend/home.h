#pragma once
// The menu scene's controller: panels, game mode, settings switches, the
// day/night dive, the rating prompt, the garage (car, paint, name) and the
// level choice with its track map. Buttons call its operations by name.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "game/state/shared_state.h"

namespace kel {
class AudioSource;
class Camera;
class LineRenderer;
class Material;
class ScreenImage;
class ScreenText;
class Texture;
class NetSession;
}  // namespace kel

namespace kel::game {

class LANBroadcastService;

// Panel indices the menu logic itself relies on.
namespace panel {
constexpr int main = 0, mode = 1, garage = 2, levels = 3, network = 4, host_lobby = 5, join = 6, client_room = 7,
              settings = 8, rating = 10;
}

constexpr int kMapMarkerSlots = 300;

class home : public Behaviour {
    KEL_METHODS(home)
public:
    // ---- content -----------------------------------------------------------
    std::vector<Ref<Object>> opciones;  // 20 settings indicators (images and labels)
    Ref<ScreenText> informa;
    Ref<Object> cam;
    Ref<Object> mar;
    Ref<Object> target;
    Ref<ScreenImage> negro;
    std::vector<Ref<Object>> Menus;  // by panel index; gaps are empty
    Ref<ScreenText> nombre, Tlevel, TCarro;
    std::string chek_prefab;
    std::vector<Ref<Object>> nivel;
    Ref<Object> mapa, mar_mapa, gotero, mascara, balsa, loading;
    Ref<Camera> minimapcamera;
    Ref<LineRenderer> linea;
    std::vector<std::string> carros;  // car templates, car numbers 0…6
    float car0_offset = 2;  // how much lower car 0 stands on its seat than the others
    std::array<Ref<Object>, 2> car_points;
    std::shared_ptr<Material> mar_dia, mar_noche;
    Ref<AudioSource> music;
    // Lights, sky and fog of the side now shown (content: they live with the world).
    std::function<void(bool night)> apply_side;
    std::string store_url = "https://kelvora.example/store";
    std::string privacy_url = "https://kelvora.example/privacy";
    // LAN play (content): the name lists of the host lobby and the waiting room,
    // the host-list entries (kept hidden) and the game port.
    Ref<ScreenText> lista_multi, lista_multi_client;
    std::array<Ref<Object>, 4> hostings;
    uint16_t puerto = 22079;
    // Where scene loads go: the engine's unless set (several menus in one test
    // process each load their own).
    std::function<void(const std::string&)> load_scene_with;

    // ---- state ---------------------------------------------------------------
    bool animando = false;
    float elalpha = 0;
    int current_menu = 0;
    int angulo = 1;
    int ancho = 0, alto = 0;
    bool primera_vez = true;
    std::vector<Ref<Object>> puntos;
    bool vuelta_coche = false;
    int angle_car = 180;
    std::array<Ref<Object>, 2> carro_escena;
    float starttime = 0;
    int sentido_vuelta = 1;
    float sentido_mundo = 1;
    float angY = 0;
    float balsaY = -90;
    std::vector<Ref<Object>> trapo = std::vector<Ref<Object>>(kMapMarkerSlots);
    bool block = false;
    bool movil = false;
    int brate = 0;
    Ref<LANBroadcastService> lanBroadcastService;
    bool refreshing = false;
    std::vector<std::string> nombres_jug;
    float nextActionTime = 0;
    float period = 1;

    void start() override;
    void update() override;
    void fixed_update() override;
    void on_gui() override;
    void on_destroy() override;

    // ---- operations (buttons) --------------------------------------------------
    void carga_menu(int n);
    void tipo(int m);
    void despues_tipo();
    void carga_multi1();
    void act_sound_fx(int q);
    void act_musica(int q);
    void act_unidades(int q);
    void act_sombras(int q);
    void act_auto_rotate(int q);
    void act_half_resolution(int q);
    void toggle_dn();
    void ratenow();
    void ratelater();
    void privacy();
    void mensaje(std::string q);
    void nivel_mas();
    void nivel_menos();
    void carga_nivel();
    void carga_mundo();
    void Da_vuelta_coche();
    void Da_vuelta_coche_izq();
    void quit_game();
    // LAN play.
    void hostgame();
    void joingame();
    void arranca();
    void conecta(std::string ip);
    void hostespera();
    void refreshHostList();
    void joinespera();
    // Joins the host at `ip` at once, without listening for announcements.
    void join_at(std::string ip);

    // ---- remote calls ---------------------------------------------------------------
    void pasen_nombres();
    void entre(const std::string& name, const RemoteInfo& info);
    void actualiza_lista(const std::string& list);
    void StartGameNow();

    // ---- connection events ------------------------------------------------------------
    void on_server_initialized() override;
    void on_player_connected(const NetPlayer& p) override;
    void on_player_disconnected(const NetPlayer& p) override;
    void on_connected_to_server() override;
    void on_failed_to_connect(NetError e) override;
    void on_disconnected_from_server() override;

    // The start button of the host lobby (its panel effect's button 2), or null.
    Object* start_button() const;
    NetSession* session() const;

    // ---- internal ---------------------------------------------------------------
    void cierra_menu_actual();
    void leave_current_panel();
    void act_propiedades();
    void emerge_balsa() { start_sequence("balsa", emerge_balsa_steps()); }
    void esconde_balsa() { start_sequence("balsa", esconde_balsa_steps()); }
    void busca2();
    void nivel_locked();
    // The display car on show (the paint picker's target), or null.
    Object* car_on_show() const;
    void paint_car_on_show(Color c);

    static void describe_methods(MethodTable& t);

private:
    Sequence start_steps();
    Sequence fadein();
    Sequence carga_menu_steps(int n);
    Sequence tipo_steps(int m);
    Sequence carga_multi1_steps();
    Sequence toggle_dn_steps();
    Sequence mensaje_steps(std::string q);
    Sequence emerge_balsa_steps();
    Sequence esconde_balsa_steps();
    Sequence carga_nivel_steps();
    Sequence nivel_step(int delta);
    Sequence carga_mundo_steps();
    Sequence shrink_map(bool hide_all);
    void light_panel(int n);
    void set_map_viewport(int k);
    void set_select_button(const char* method);
    void flip_car(int direction);
    void place_display_car(int seat, float height_offset);
    void set_raft_height(float y);
    void set_side(bool night);
    void load_scene(const std::string& name);
    void play_music();
    // LAN play.
    Sequence hostgame_steps();
    Sequence hostespera_steps();
    Sequence joinespera_steps();
    Sequence server_initialized_steps();
    Sequence player_connected_steps(NetPlayer p);
    Sequence player_disconnected_steps(NetPlayer p);
    Sequence info_for(std::string text, float seconds);
    void show_info(std::string text, float seconds);
    void show_start_button(bool on);
    void leave_network();
    void reset_name_list();
    void connect_to(const std::string& ip);
    void poll_host_list();
    bool lobby_ready(const char* call) const;

    bool last_mouse_valid_ = false;
    std::vector<int> listed_;  // the clients whose name is in this round's list
    bool game_starting_ = false;
};

// The colour a palette texel paints: palettes are stored as the inverse of the paint.
Color paint_from_palette(Color texel);

// The paint picker beside the garage: a palette image that repaints the car on show.
class colorP : public Behaviour {
public:
    Ref<Object> cosa;                  // the display car's "body"
    std::shared_ptr<Texture> textura;  // sampled in a 64 × 256 space, bottom to top
    Ref<ScreenImage> fireButton;
    float ancho = 0, alto = 0;
    float px = 0, py = 0;

    void fixed_update() override;
    void update() override;
    // Paints from a screen point in pixels (bottom-left origin); false when it misses the picker.
    bool sample_at(Vec2 screen_point);
};

}  // namespace kel::game

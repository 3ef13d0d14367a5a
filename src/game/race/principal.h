#pragma once
// The race controller on "zzMain": sets the race up, runs the countdown, keeps
// the display and the standings, receives checkpoint passages, ends the race and
// serves the pause and results menu.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/clip.h"
#include "engine/core/component.h"
#include "engine/network/wire.h"
#include "engine/physics/world.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "game/state/shared_state.h"

namespace kel {
class NetSession;
class Camera;
class ScreenText;
class ScreenImage;
}  // namespace kel

namespace kel::game {

class fx_postes;

class principal : public Behaviour, public principal_static {
    KEL_METHODS(principal)
public:
    // Content, creation defaults, and what the set-up finds or builds.
    // The race music by sound name: only the loop that plays is made, when it starts.
    std::vector<std::string> canciones;
    Ref<Object> luz_noche;
    Ref<Object> luz_dia;
    int timecheck = 10;
    Ref<Object> el321;
    Ref<Camera> minimapcamera;
    bool llegue = false;
    Ref<ScreenText> hud_right;
    Ref<ScreenText> hud_left;
    Ref<ScreenText> velo;
    std::vector<std::shared_ptr<Material>> materiales;
    std::string luz_postes_abajo;
    Ref<Object> bulbo;
    std::vector<std::string> prefab;
    std::vector<std::string> carros;
    std::string chek_prefab;
    int currentCheq = 0;
    bool comienza = false;
    bool hayHumo = true;
    Ref<Object> camara;
    ClipPtr start_clip;  // `start`: played when the digits appear
    ClipPtr pulsa;
    ClipPtr victoria;
    int bol_sonido = 3;
    Ref<Object> waypointContainer;
    Ref<Object> nivel;
    std::vector<Ref<Object>> niveles;
    std::string level;
    std::vector<Ref<Object>> puntos;
    Ref<Object> PostesContainer;
    std::vector<Ref<Object>> postes;
    std::vector<Ref<Object>> deco;
    std::vector<Ref<Object>> fakes_coches;
    // What the culling walks, picked from postes and deco at set-up: the lamp posts
    // with their lamps, and the decoration without its container.
    struct CulledPost {
        Ref<Object> post;
        Ref<fx_postes> lamp;
    };
    std::vector<CulledPost> culled_postes;
    std::vector<Ref<Object>> culled_deco;
    // The same as plain pointers, taken again after the scene has deleted anything:
    // the culling runs often over thousands of objects.
    struct LivePost {
        Object* post;
        Object* bulbs[2];  // the lamp's heads; none without a lamp
    };
    std::vector<LivePost> live_postes;
    std::vector<Object*> live_deco;
    std::vector<Object*> live_fakes;  // the traffic; the set-up forgets these when it makes new cars
    uint64_t live_at = ~uint64_t(0);
    std::vector<Ref<Object>> los_cheks;
    Ref<Object> hand;
    Ref<Object> chekpoints;
    double nextActionTime = 0.1;
    double period = 0.25;
    std::vector<Ref<Object>> pfake;
    int displaySeconds = 0, displayMinutes = 0;
    std::string tiempo;
    bool delay_culling = true;
    Ref<Object> PlayerCar;
    std::string spos;
    std::array<Ref<Object>, 4> robotcar{};
    std::array<Vec3, 4> sartpos{};
    std::array<int, 4> pos_hor{};
    float elalpha = 0;
    Ref<Object> negro;
    Ref<Object> informacion;
    Ref<Object> menu1;
    int mipos = 1;
    RaycastHit rcHit;
    Vec3 dirForward{0};
    Ref<Object> luces_tunel;
    double ahora = 0;
    double ahora2 = 0;
    std::shared_ptr<Material> mat_postes;
    std::vector<Ref<Object>> prac_inicio;
    std::vector<float> tiempos;
    int cuantos_llegaron = 0;
    int mi_numero = 0;
    Ref<Object> bcar;
    Ref<Object> bcamera;
    std::string mensaje;
    std::string modalidad;
    Ref<ScreenText> tboton_esp;
    Ref<Object> boton_esp;
    Ref<ScreenImage> bpausa;
    std::shared_ptr<Texture> pausatexture, playtexture;
    Ref<Object> twitter;
    Ref<Object> boton_menu;  // "Main Menu" beside Share when a race is won (Next then takes the other button)
    Ref<Object> breplay;     // "Save Replay" on the results
    std::string clasificacion;
    bool ensena_clasif = false;
    Ref<Object> robocop;
    bool publi = false;
    // The connection messages of a network race.
    Ref<ScreenText> net_text;

    // Lifecycle.
    void awake() override;
    void start() override;
    void update() override;
    void fixed_update() override;

    // Set-up and start.
    Sequence scene_start();
    Sequence inicia();
    Sequence musica(std::string song);
    void play_song(const ClipPtr& clip);
    void busca2();
    Sequence arranco();
    Sequence fadein();
    Sequence fadeout();
    Sequence fadeout2();
    Sequence fadeout3();

    // Cars and traffic.
    void grid_and_opponents();
    void create_player_car();
    void ground_place(Object& car, int lateral_offset);
    void create_traffic();

    // Progress and display.
    void actualiza_HUD();
    void miposicion();
    void siguiente();

    // End, results and navigation.
    Sequence gameover();
    void lineademeta(std::string quien);
    // `lineademeta` from a car of this scene, so the finish report can say which.
    void car_finished(const Object& car, std::string quien);
    // 1…3 for the opponents of a Be the First race, in grid order; 0 for any other car.
    int opponent_number(const Object& car) const;
    void tweet();
    // Saves the race's replay through `save_replay` and shows what became of it.
    void guarda_replay();
    ScreenText* tbreplay() const;  // its label
    // Set by the program: saves the replay of this race and says what became of it.
    struct ReplaySave {
        bool saved = false;
        std::string text;  // shown under the results
    };
    static inline std::function<ReplaySave()> save_replay;
    std::string results_text;  // the results as last shown
    void next();
    Sequence restart();
    void mainmenu();
    void pausa();
    void reinicia_postes();

    // Method-name entry points for the timed operations.
    void start_restart() { start_sequence("restart", restart()); }
    void start_gameover() { start_sequence("gameover", gameover()); }

    static void describe_methods(MethodTable& t);
    static void describe_network(MethodTable& t);

    // Network race.
    void announce_arrival();  // the end of the set-up: to the host, "I am here"
    void entre_mundo(const RemoteInfo& info);
    void asigna_numero(NetViewId PlayerID, int i, const std::string& nivel_name);
    void arranca_multiplayer();
    void actualiza(NetViewId PlayerID, int quiensoy, const std::string& stringToEdit, Vec3 current_color,
                   const RemoteInfo& info);
    void reinicia_multi();
    void pide_reinicio(const RemoteInfo& info);  // a client's restart, asked of the host
    void send_restart();
    void on_player_disconnected(const NetPlayer& p) override;
    void on_failed_to_connect(NetError e) override;
    void on_disconnected_from_server() override;
    NetSession* net() const;
    bool is_network_client() const;
    // A network race: another player's car is still on its way to the finish.
    bool others_still_racing() const;
    // The car is filed as a player's (robotcar).
    bool files(const Object& car) const {
        for (const Ref<Object>& r : robotcar)
            if (r.get() == &car) return true;
        return false;
    }

    // The race time text "{0:00}:{1:00}:{2:0}": minutes, seconds and a last digit
    // taken modulo 9, as the display has always shown it.
    static std::string format_race_time(double t, int* minutes = nullptr, int* seconds = nullptr);
    static std::string position_label(int pos);  // "1st" … "4th"; empty otherwise
    // The race controller of a scene, on "zzMain"; none on a scene without a race.
    static principal* of(Scene& scene);

    // Police.
    void lanza_robocop();

private:
    Sequence entre_mundo_steps(RemoteInfo info);
    Sequence arranca_multiplayer_steps();
    Sequence reinicia_multi_steps();
    Sequence net_text_for(std::string text);
    void show_net_text(std::string text);
    void watch_departures();
    bool known_level(const std::string& name) const;
    void rpc(std::string_view method, net::Target target, std::vector<RemoteArg> args, int to = 0);
    std::vector<int> arrived_;          // host: the clients numbered in this set-up
    std::array<bool, 4> filed_{};       // slots of robotcar filed by actualiza
    bool net_started_ = false, start_sent_ = false;
    void record_finish(const std::string& quien, const Object* car);
    void emit_race_start();
    void emit_checkpoint_event();
    bool checkpoint_event_pending_ = false;
    void take_finish();
    bool player_won() const;
    bool results_showing_ = false;  // from the results' appearance until a restart
    void set_overlay_alpha(float a);
    void set_text(Object* holder, const std::string& s);
    void pop(Object* holder, bool in);
    void activate(Object* o, bool on);
    void activate(ScreenText* t, bool on);
};

}  // namespace kel::game

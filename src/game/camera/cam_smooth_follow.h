#pragma once
// The chase camera on "Camara": a damped third-person view behind the player's
// car that pulls in near walls and rolls against the tilt, and a first-person view.
#include "engine/core/component.h"
#include "engine/core/object.h"

namespace kel::game {

class CamSmoothFollow : public Behaviour {
    KEL_METHODS(CamSmoothFollow)
public:
    Ref<Object> target;
    Ref<Object> target_pos;
    float distance = 1.6f;
    float height = 1.85f;
    float targetHeightRatio = 0.58f;
    float heightDamping = 16.67f;
    int rotationDamping = 5;
    float wantedRotationAngle = 0;
    Quat newRot{1, 0, 0, 0};
    bool pantallas = true;
    float distanceOffset = 0;
    bool comienza = false;
    int num_camara = 0;
    Ref<Object> flecha2;
    bool block = false;

    void start() override;
    void late_update() override;

    void arranca();
    void toggle_view();  // starts `cam`
    Sequence cam();
    void resetea_player();

    static void describe_methods(MethodTable& t);

private:
    void third_person(float dt);
    // `pos` moved out of the car's body far enough that the near plane stays clear of it.
    Vec3 clear_of_body(const Object& car, Vec3 pos) const;
    void first_person(float dt);
    void show_view(int view);
};

// A camera at a fixed world offset from its target.
class cam_car : public Behaviour {
public:
    Ref<Object> target;
    float distance = 10;
    float height = 5;
    Vec3 cameraFollowOffset{0};

    void start() override;
    void update() override;
};

// Marks a camera that drops in; it has no behaviour of its own.
class camara_drop : public Behaviour {};

}  // namespace kel::game

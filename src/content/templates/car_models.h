#pragma once
// What makes each race car itself: shape, size, mass, engine and gears, tyres.
#include <string>
#include <vector>

#include "engine/math/math.h"

namespace kel::content {

enum class CarStyle { hatchback, coupe, muscle, pickup, van, sports, rally, police };

struct CarModel {
    std::string name;        // template name
    CarStyle style;
    std::string paint_name;  // the body material's name
    Color paint;
    // Shape, metres.
    float length, width;
    float hood, belt, roof;  // heights above the ground
    float clearance;
    // Wheels.
    float wheel_radius, wheel_width, wheelbase, track;
    float axle_shift;  // wheel centre line along z (negative: towards the back)
    // Drivetrain and chassis.
    float mass;
    float engine_torque;        // before the controller's × 7.777
    std::vector<float> gears;   // falling ratios
    float grip_forward, grip_side;  // peak tyre friction
    float spring, damper, travel;
};

const std::vector<CarModel>& car_models();  // index 0…7, as the template names

}  // namespace kel::content

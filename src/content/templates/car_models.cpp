#include "content/templates/car_models.h"

namespace kel::content {

// The controller pushes with EngineTorque × 7.777 / ratio and shifts on
// squared speed × ratio, while the body's drag grows with the speed squared:
// the top gear's pull sets the top speed, the first gear's the launch, and the
// ratios between them where the gears change.
const std::vector<CarModel>& car_models() {
    static const std::vector<CarModel> models = {
        // name     style                 paint name           paint colour
        //          length width  hood  belt  roof  clear  wheel r  w   base  track shift
        //          mass   torque gears                                    grip f/s   spring damper travel
        {"car0", CarStyle::hatchback, "carroceria_nimi", Color(0.85f, 0.12f, 0.1f, 1),
         3.7f, 1.70f, 0.86f, 0.92f, 1.42f, 0.16f, 0.30f, 0.20f, 2.35f, 1.46f, 0.0f,
         1000, 870, {7.5f, 7.2f, 6.9f, 6.65f, 6.4f}, 2.2f, 1.9f, 30000, 3600, 0.20f},
        {"car1", CarStyle::coupe, "carroceria_cupe", Color(0.1f, 0.35f, 0.85f, 1),
         4.3f, 1.80f, 0.80f, 0.88f, 1.30f, 0.15f, 0.33f, 0.22f, 2.60f, 1.54f, 0.0f,
         1150, 1095, {6.8f, 6.45f, 6.15f, 5.85f, 5.55f}, 2.2f, 1.9f, 34000, 4000, 0.20f},
        {"car2", CarStyle::muscle, "carroceria_muscle", Color(0.95f, 0.55f, 0.05f, 1),
         4.8f, 1.90f, 0.90f, 0.95f, 1.34f, 0.17f, 0.36f, 0.26f, 2.85f, 1.62f, -0.05f,
         1450, 1225, {4.8f, 4.55f, 4.35f, 4.15f}, 2.2f, 1.8f, 42000, 5200, 0.22f},
        {"car3", CarStyle::pickup, "carroceria_pickup", Color(0.2f, 0.45f, 0.2f, 1),
         5.0f, 1.92f, 1.10f, 1.12f, 1.78f, 0.30f, 0.40f, 0.28f, 3.05f, 1.64f, -0.1f,
         1500, 1385, {6.2f, 6.0f, 5.8f, 5.6f}, 2.2f, 1.8f, 40000, 5200, 0.26f},
        {"car4", CarStyle::van, "carroceria_furgo", Color(0.92f, 0.92f, 0.88f, 1),
         4.6f, 1.86f, 1.00f, 1.04f, 1.95f, 0.20f, 0.37f, 0.24f, 2.80f, 1.60f, 0.05f,
         1400, 1495, {8.3f, 8.05f, 7.8f, 7.6f, 7.35f}, 2.2f, 1.8f, 42000, 5200, 0.22f},
        {"car5", CarStyle::sports, "carroceria_sport", Color(0.95f, 0.85f, 0.1f, 1),
         4.4f, 1.92f, 0.70f, 0.78f, 1.16f, 0.12f, 0.34f, 0.26f, 2.65f, 1.64f, -0.05f,
         1100, 1400, {8.3f, 7.8f, 7.35f, 6.9f, 6.45f, 6.1f}, 2.3f, 2.0f, 38000, 4200, 0.18f},
        {"car6", CarStyle::rally, "carroceria_rally", Color(0.15f, 0.2f, 0.3f, 1),
         4.1f, 1.78f, 0.92f, 0.98f, 1.46f, 0.22f, 0.33f, 0.22f, 2.50f, 1.54f, 0.0f,
         1200, 1850, {10.4f, 10.2f, 10.0f, 9.8f, 9.6f, 9.4f}, 2.3f, 2.0f, 32000, 3800, 0.26f},
        {"car7", CarStyle::police, "carroceria_policia", Color(0.95f, 0.95f, 0.97f, 1),
         4.7f, 1.84f, 0.88f, 0.94f, 1.46f, 0.16f, 0.35f, 0.24f, 2.80f, 1.58f, -0.05f,
         1300, 1305, {6.2f, 5.85f, 5.5f, 5.15f, 4.85f}, 2.3f, 1.9f, 40000, 4800, 0.22f},
    };
    return models;
}

}  // namespace kel::content

#pragma once
// The DejaVu sizes loaded into Dear ImGui's atlas, and the pick of the nearest.
#include <imgui.h>

namespace kel::gui::fonts {

// Loads the fonts into the current ImGui context's atlas (the default font when the files are
// missing). `lazy` adds only the default face; the first pick() bakes the rest.
void load(bool lazy);
ImFont* pick(float size, bool bold);

}  // namespace kel::gui::fonts

#pragma once
namespace kel::content {
// "testbed": one of each thing the renderer draws, for screenshots and benchmarks.
void register_testbed_scene();
}

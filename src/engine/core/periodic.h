#pragma once
// A check due every `period` seconds. The due time advances from the previous due
// time, not from now, so a late check fires on consecutive calls until it catches up.
namespace kel {

struct Periodic {
    double next_due = 0;
    double period = 1;

    bool due(double now) {
        if (now < next_due) return false;
        next_due += period;
        return true;
    }
};

}  // namespace kel

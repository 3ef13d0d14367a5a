#include "engine/core/methods.h"

namespace kel {

ArgKind kind_of(const MethodArg& a) { return static_cast<ArgKind>(a.index()); }

const char* kind_name(ArgKind k) {
    switch (k) {
        case ArgKind::integer: return "int";
        case ArgKind::real: return "float";
        case ArgKind::text: return "text";
        default: return "no argument";
    }
}

const MethodTable::Entry* MethodTable::find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

void MethodTable::put(std::string name, ArgKind kind, std::function<void(Behaviour&, const MethodArg&)> call) {
    entries_[std::move(name)] = Entry{kind, std::move(call)};
}

}  // namespace kel

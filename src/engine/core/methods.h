#pragma once
// Operations by method name: what buttons and other objects may call on a
// behaviour, with no argument or one int, float or text argument; and, kept
// apart, the remote calls it accepts from other peers with their argument
// types and who may send them. A name only reaches a behaviour from the network
// if it is declared with remote().
//
//   class principal : public Behaviour {
//       KEL_METHODS(principal)
//       static void describe_methods(MethodTable& t) {
//           t.add("restart", &principal::restart);
//           t.add("siguiente", &principal::siguiente);
//           t.remote("entre_mundo", &principal::entre_mundo, RemoteFrom::anyone);  // (const RemoteInfo&)
//           t.remote("asigna_numero", &principal::asigna_numero, RemoteFrom::host);  // (NetViewId, int, std::string)
//       }
//   };
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/remote.h"

namespace kel {

class Behaviour;

namespace remote_detail {
template <class A>
using bare = std::remove_cvref_t<A>;
template <class A>
constexpr bool is_info = std::is_same_v<bare<A>, RemoteInfo>;
template <class A>
constexpr RemoteKind kind() {
    using B = bare<A>;
    if constexpr (std::is_same_v<B, int>) return RemoteKind::integer;
    else if constexpr (std::is_same_v<B, float>) return RemoteKind::real;
    else if constexpr (std::is_same_v<B, std::string>) return RemoteKind::text;
    else if constexpr (std::is_same_v<B, Vec3>) return RemoteKind::vec3;
    else if constexpr (std::is_same_v<B, NetViewId>) return RemoteKind::view;
    else static_assert(sizeof(B) == 0, "a remote call takes int, float, text, Vec3 or NetViewId");
}
template <class A>
void push_kind(std::vector<RemoteKind>& out) {
    if constexpr (!is_info<A>) out.push_back(kind<A>());
}
// For each parameter, the index of its argument, or -1 for the RemoteInfo.
template <class... A>
constexpr std::array<int, sizeof...(A)> slots() {
    std::array<int, sizeof...(A)> out{};
    int n = 0, i = 0;
    ((out[i++] = is_info<A> ? -1 : n++), ...);
    return out;
}
template <class A, int S>
decltype(auto) pick(const std::vector<RemoteArg>& args, const RemoteInfo& info) {
    if constexpr (S < 0) return (info);
    else return std::get<bare<A>>(args[S]);
}
}  // namespace remote_detail

using MethodArg = std::variant<std::monostate, int, float, std::string>;

enum class ArgKind { none = 0, integer = 1, real = 2, text = 3 };
ArgKind kind_of(const MethodArg& a);
const char* kind_name(ArgKind k);

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class MethodTable {
public:
    struct Entry {
        ArgKind kind = ArgKind::none;
        std::function<void(Behaviour&, const MethodArg&)> call;
    };

    template <class T>
    void add(std::string name, void (T::*fn)()) {
        put(std::move(name), ArgKind::none, [fn](Behaviour& b, const MethodArg&) { (static_cast<T&>(b).*fn)(); });
    }
    template <class T>
    void add(std::string name, void (T::*fn)(int)) {
        put(std::move(name), ArgKind::integer,
            [fn](Behaviour& b, const MethodArg& a) { (static_cast<T&>(b).*fn)(std::get<int>(a)); });
    }
    template <class T>
    void add(std::string name, void (T::*fn)(float)) {
        put(std::move(name), ArgKind::real,
            [fn](Behaviour& b, const MethodArg& a) { (static_cast<T&>(b).*fn)(std::get<float>(a)); });
    }
    template <class T>
    void add(std::string name, void (T::*fn)(std::string)) {
        put(std::move(name), ArgKind::text,
            [fn](Behaviour& b, const MethodArg& a) { (static_cast<T&>(b).*fn)(std::get<std::string>(a)); });
    }
    template <class T>
    void add(std::string name, void (T::*fn)(const std::string&)) {
        put(std::move(name), ArgKind::text,
            [fn](Behaviour& b, const MethodArg& a) { (static_cast<T&>(b).*fn)(std::get<std::string>(a)); });
    }

    const Entry* find(std::string_view name) const;
    size_t size() const { return entries_.size(); }

    // A remote call: its parameters are int, float, text (std::string or const&),
    // Vec3 or NetViewId, in the order they travel, with a const RemoteInfo& anywhere
    // among them for the delivery details.
    struct RemoteEntry {
        std::vector<RemoteKind> kinds;
        RemoteFrom from = RemoteFrom::anyone;
        std::function<void(Behaviour&, const std::vector<RemoteArg>&, const RemoteInfo&)> call;
    };
    template <class T, class... A>
    void remote(std::string name, void (T::*fn)(A...), RemoteFrom from) {
        [[maybe_unused]] static constexpr auto slots = remote_detail::slots<A...>();
        std::vector<RemoteKind> kinds;
        (remote_detail::push_kind<A>(kinds), ...);
        put_remote(std::move(name),
                   RemoteEntry{std::move(kinds), from,
                               [fn](Behaviour& b, const std::vector<RemoteArg>& args, const RemoteInfo& info) {
                                   [&]<size_t... I>(std::index_sequence<I...>) {
                                       (static_cast<T&>(b).*fn)(
                                           remote_detail::pick<A, slots[I]>(args, info)...);
                                   }(std::index_sequence_for<A...>{});
                               }});
    }
    const RemoteEntry* find_remote(std::string_view name) const;
    size_t remote_count() const { return remotes_.size(); }

    template <class T>
    static MethodTable build() {
        MethodTable t;
        T::describe_methods(t);
        return t;
    }

private:
    void put(std::string name, ArgKind kind, std::function<void(Behaviour&, const MethodArg&)> call);
    void put_remote(std::string name, RemoteEntry e);
    std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> entries_;
    std::unordered_map<std::string, RemoteEntry, StringHash, std::equal_to<>> remotes_;
};

}  // namespace kel

// Gives a behaviour type its table, built once from its static describe_methods.
// A derived type's describe_methods calls its base's first to keep the base's names.
#define KEL_METHODS(Type)                                                              \
public:                                                                                \
    const ::kel::MethodTable* methods() const override {                               \
        static const ::kel::MethodTable table = ::kel::MethodTable::build<Type>();     \
        return &table;                                                                 \
    }                                                                                  \
                                                                                       \
private:

#pragma once
// Operations by method name: what buttons, other objects and remote calls may call
// on a behaviour, with no argument or one int, float or text argument.
//
//   class principal : public Behaviour {
//       KEL_METHODS(principal)
//       static void describe_methods(MethodTable& t) {
//           t.add("restart", &principal::restart);
//           t.add("siguiente", &principal::siguiente);
//       }
//   };
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace kel {

class Behaviour;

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

    template <class T>
    static MethodTable build() {
        MethodTable t;
        T::describe_methods(t);
        return t;
    }

private:
    void put(std::string name, ArgKind kind, std::function<void(Behaviour&, const MethodArg&)> call);
    std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> entries_;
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

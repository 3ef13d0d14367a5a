#pragma once
// Timed sequences: C++20 coroutines owned by a behaviour.
//
//   Sequence principal::arranco() {
//       co_await wait_seconds(1);      // game clock: stops while the time scale is 0
//       co_await next_frame();         // one rendered frame
//       co_await wait_real_seconds(.5) // real time: runs on during a pause
//       co_await waitasec(0.01f);      // another sequence, run to its end
//   }
//   start_sequence("arranco", arranco());
//
// Write sequences as member functions taking parameters by value; lambdas with
// captures and reference parameters dangle after the first suspension.
#include <coroutine>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kel {

class Behaviour;
struct SequenceRun;

struct Wait {
    enum class Kind { none, frame, game_seconds, real_seconds };
    Kind kind = Kind::none;
    double until = 0;     // clock value at which it ends (seconds kinds)
    uint64_t frame = 0;   // frame in which the wait began
};

class Sequence {
public:
    struct promise_type {
        SequenceRun* run = nullptr;
        std::coroutine_handle<promise_type> parent;  // sequence awaiting this one

        Sequence get_return_object() { return Sequence(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept;
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };
    using Handle = std::coroutine_handle<promise_type>;

    Sequence() = default;
    explicit Sequence(Handle h) : h_(h) {}
    Sequence(Sequence&& o) noexcept : h_(o.h_) { o.h_ = {}; }
    Sequence& operator=(Sequence&& o) noexcept;
    Sequence(const Sequence&) = delete;
    ~Sequence();

    Handle release() {
        Handle h = h_;
        h_ = {};
        return h;
    }
    bool valid() const { return bool(h_); }

    // Awaiting a sequence runs it inside the awaiting one, to its end.
    bool await_ready() const noexcept { return !h_ || h_.done(); }
    std::coroutine_handle<> await_suspend(Handle awaiting) noexcept;
    void await_resume() noexcept {}

private:
    Handle h_;
};

// One started sequence: its outermost coroutine and the innermost one now waiting.
struct SequenceRun {
    uint64_t id = 0;
    std::string name;
    Behaviour* owner = nullptr;
    Sequence::Handle root;
    Sequence::Handle leaf;
    Wait wait;
    bool finished = false;
    bool stopped = false;
    bool running = false;
};

// Awaiters that record what the innermost sequence waits for.
struct WaitAwaiter {
    Wait wait;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Sequence::Handle h) noexcept;
    void await_resume() noexcept {}
};

WaitAwaiter wait_seconds(double game_seconds);
WaitAwaiter next_frame();
WaitAwaiter wait_real_seconds(double real_seconds);

// Per-scene scheduler; resumes waiting sequences once a frame, in start order.
class SequenceScheduler {
public:
    ~SequenceScheduler();
    uint64_t start(Behaviour* owner, std::string name, Sequence seq);
    void stop(uint64_t id);
    void stop(const Behaviour* owner, const std::string& name);
    void stop_all(const Behaviour* owner);
    bool running(const Behaviour* owner, const std::string& name) const;
    bool running(uint64_t id) const;
    size_t count() const;

    void resume_due();  // the per-frame pass
    void clear();

private:
    void step(SequenceRun& run);
    void sweep();

    std::vector<std::unique_ptr<SequenceRun>> runs_;
    uint64_t next_id_ = 1;
    int depth_ = 0;  // inside resume_due or step: destruction deferred to sweep
};

}  // namespace kel

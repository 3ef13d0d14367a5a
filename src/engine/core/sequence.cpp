/*
 * Runs coroutine sequences step by step and destroys their frames once they end or are stopped. A
 * run keeps its outermost coroutine as root and the one to resume next as leaf; awaiting a child
 * moves leaf inward, and the child's end moves it back out. Wait awaiters store a deadline in the
 * run, which resume_due checks against the shared clock before calling step. Stopping only sets a
 * flag; sweep frees the frames, and only once depth_ is back to zero, so no coroutine is destroyed
 * while it executes.
 */
#include "engine/core/sequence.h"

#include <algorithm>
#include <exception>

#include "engine/core/clock.h"
#include "engine/core/log.h"

namespace kel {

std::coroutine_handle<> Sequence::promise_type::FinalAwaiter::await_suspend(
    std::coroutine_handle<promise_type> h) noexcept {
    auto& p = h.promise();
    // Returning the parent's handle resumes it at once, so a parent goes on in the same frame in
    // which its child ends.
    if (p.parent) {
        if (p.run) p.run->leaf = p.parent;
        return p.parent;
    }
    // With no parent, control goes back to the resume() call in step, which then finds root done.
    return std::noop_coroutine();
}

// The exception stops here: the coroutine still reaches its final suspend, so an awaiting parent
// continues as if the child had ended normally.
void Sequence::promise_type::unhandled_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        log::error(std::string("sequence ended by an exception: ") + e.what());
    } catch (...) {
        log::error("sequence ended by an unknown exception");
    }
}

Sequence& Sequence::operator=(Sequence&& o) noexcept {
    if (this != &o) {
        if (h_) h_.destroy();
        h_ = o.h_;
        o.h_ = {};
    }
    return *this;
}

Sequence::~Sequence() {
    if (h_) h_.destroy();
}

std::coroutine_handle<> Sequence::await_suspend(Handle awaiting) noexcept {
    auto& child = h_.promise();
    // The child shares its parent's run, so a wait at any nesting depth is recorded where the
    // scheduler looks.
    child.run = awaiting.promise().run;
    child.parent = awaiting;
    if (child.run) child.run->leaf = h_;
    return h_;
}

void WaitAwaiter::await_suspend(Sequence::Handle h) noexcept {
    if (SequenceRun* run = h.promise().run) {
        run->wait = wait;
        run->leaf = h;
    }
}

// The deadline is fixed when this is called, not when it is awaited: at game time 2.0,
// wait_seconds(0.5) ends at 2.5.
WaitAwaiter wait_seconds(double s) {
    return {Wait{Wait::Kind::game_seconds, clock().game_time + s, clock().frame}};
}
WaitAwaiter next_frame() { return {Wait{Wait::Kind::frame, 0, clock().frame}}; }
WaitAwaiter wait_real_seconds(double s) {
    return {Wait{Wait::Kind::real_seconds, clock().real_time + s, clock().frame}};
}

SequenceScheduler::~SequenceScheduler() { clear(); }

uint64_t SequenceScheduler::start(Behaviour* owner, std::string name, Sequence seq) {
    if (!seq.valid()) return 0;
    auto run = std::make_unique<SequenceRun>();
    run->id = next_id_++;
    run->name = std::move(name);
    run->owner = owner;
    run->root = run->leaf = seq.release();
    run->root.promise().run = run.get();
    SequenceRun& r = *run;
    // Copied first because step may sweep the run away, leaving r dangling. Ids begin at 1, so 0
    // can mean that nothing was started.
    const uint64_t id = r.id;
    runs_.push_back(std::move(run));
    step(r);  // a sequence that ends in its first step is gone after this
    return id;
}

void SequenceScheduler::step(SequenceRun& run) {
    ++depth_;
    run.running = true;
    // Cleared so that an old deadline can't carry over; the awaiter reached during resume() fills
    // it in again.
    run.wait = {};
    run.leaf.resume();
    run.running = false;
    if (run.root.done()) run.finished = true;
    if (--depth_ == 0) sweep();
}

static bool wait_over(const Wait& w) {
    const Clock& c = clock();
    if (c.frame <= w.frame) return false;  // never twice in the frame the wait began
    switch (w.kind) {
        // The clocks add up frame lengths, so a wait of whole frames may fall short of
        // its deadline by a rounding error; without the slack it would end a frame late.
        case Wait::Kind::game_seconds: return c.game_time + 1e-9 >= w.until;
        case Wait::Kind::real_seconds: return c.real_time + 1e-9 >= w.until;
        default: return true;
    }
}

void SequenceScheduler::resume_due() {
    ++depth_;
    size_t n = runs_.size();  // sequences started during this pass wait for the next one
    // Indexing survives growth of runs_ when a step starts a sequence, and the raised depth_ keeps
    // entries from being erased mid-pass.
    for (size_t i = 0; i < n; ++i) {
        SequenceRun& r = *runs_[i];
        if (r.finished || r.stopped || !wait_over(r.wait)) continue;
        step(r);
    }
    if (--depth_ == 0) sweep();
}

// A sequence that stops itself runs on to its next suspension and is destroyed afterwards.
void SequenceScheduler::stop(uint64_t id) {
    for (auto& r : runs_)
        if (r->id == id) r->stopped = true;
    if (depth_ == 0) sweep();
}

void SequenceScheduler::stop(const Behaviour* owner, const std::string& name) {
    for (auto& r : runs_)
        if (r->owner == owner && r->name == name) r->stopped = true;
    if (depth_ == 0) sweep();
}

void SequenceScheduler::stop_all(const Behaviour* owner) {
    for (auto& r : runs_)
        if (r->owner == owner) r->stopped = true;
    if (depth_ == 0) sweep();
}

bool SequenceScheduler::running(const Behaviour* owner, const std::string& name) const {
    return std::any_of(runs_.begin(), runs_.end(), [&](const auto& r) {
        return r->owner == owner && r->name == name && !r->finished && !r->stopped;
    });
}

bool SequenceScheduler::running(uint64_t id) const {
    return std::any_of(runs_.begin(), runs_.end(),
                       [&](const auto& r) { return r->id == id && !r->finished && !r->stopped; });
}

size_t SequenceScheduler::count() const {
    return std::count_if(runs_.begin(), runs_.end(), [](const auto& r) { return !r->finished && !r->stopped; });
}

void SequenceScheduler::sweep() {
    // Asked after every pass and every stop: most of the time nothing has ended.
    if (std::none_of(runs_.begin(), runs_.end(),
                     [](const auto& r) { return (r->finished || r->stopped) && !r->running; }))
        return;
    std::vector<std::unique_ptr<SequenceRun>> dead;
    // Stable, so the survivors keep their start order.
    auto keep = std::stable_partition(runs_.begin(), runs_.end(),
                                      [](const auto& r) { return !(r->finished || r->stopped) || r->running; });
    std::move(keep, runs_.end(), std::back_inserter(dead));
    runs_.erase(keep, runs_.end());
    // Destroying frames runs their locals' destructors, which may start or stop sequences.
    ++depth_;
    // Destroying root also destroys children it is still awaiting, since their Sequence objects
    // live in its frame.
    for (auto& r : dead) r->root.destroy();
    --depth_;
    // Catches runs that those destructors stopped or that finished meanwhile, as the raised depth_
    // held back their own sweep.
    if (depth_ == 0 && std::any_of(runs_.begin(), runs_.end(), [](const auto& r) {
            return (r->finished || r->stopped) && !r->running;
        }))
        sweep();
}

void SequenceScheduler::clear() {
    for (auto& r : runs_) r->stopped = true;
    if (depth_ == 0) sweep();
}

}  // namespace kel

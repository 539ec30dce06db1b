// SPDX-License-Identifier: MIT
#ifndef ENGINE_HANDOVER_H
#define ENGINE_HANDOVER_H

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VP_HANDOVER_MARKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VP_HANDOVER_MARKS 1
#endif
#endif
#ifdef VP_HANDOVER_MARKS
#include <sanitizer/tsan_interface.h>
#endif

// Calls carried to another thread's event loop. Qt's event queue orders the
// caller's writes before the call and the call's writes before a blocked
// caller goes on, but it does so inside Qt, where the thread checker cannot
// see; each hand-over here marks that order for it. Without the checker the
// marks compile to nothing.
namespace engine::handover {

namespace detail {

inline void release([[maybe_unused]] void *mark)
{
#ifdef VP_HANDOVER_MARKS
    __tsan_release(mark);
#endif
}

inline void acquire([[maybe_unused]] void *mark)
{
#ifdef VP_HANDOVER_MARKS
    __tsan_acquire(mark);
#endif
}

// The call as Qt stores it: released once it is built (Qt writes nothing of
// ours after it) and once it ran, taken on before it runs and before it goes.
template <typename F> class Carried
{
public:
    Carried(F f, void *mark) : fn(std::move(f)), back(mark) { release(this); }
    Carried(Carried &&other) noexcept : fn(std::move(other.fn)), back(other.back) { release(this); }
    Carried(const Carried &) = delete;
    Carried &operator=(const Carried &) = delete;
    Carried &operator=(Carried &&) = delete;
    ~Carried() { acquire(this); }

    void operator()()
    {
        acquire(this);
        fn();
        void *const caller = back;
        // Qt may destroy the call on the caller's thread once it ran.
        release(this);
        if (caller)
            release(caller);
    }

private:
    F fn;
    void *back;
};

} // namespace detail

/// Runs fn on a later turn of the event loop of context's thread.
template <typename F> void post(QObject *context, F fn)
{
    QMetaObject::invokeMethod(context, detail::Carried<F>(std::move(fn), nullptr),
                              Qt::QueuedConnection);
}

/// Runs fn on context's thread and returns once it ran; on that thread itself at once.
template <typename F> void call(QObject *context, F fn)
{
    if (context->thread() == QThread::currentThread()) {
        fn();
        return;
    }
    char back = 0;
    QMetaObject::invokeMethod(context, detail::Carried<F>(std::move(fn), &back),
                              Qt::BlockingQueuedConnection);
    detail::acquire(&back);
}

} // namespace engine::handover

#endif

#include "platform/termination.h"

#include "platform/thread_name.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ravelk::platform::termination {
namespace {

// ---- releases ----

struct Release {
    const void *owner;
    std::function<void()> action;
};

// Held while the list changes and while the releases run.
std::mutex &releases_lock()
{
    static std::mutex lock;
    return lock;
}

std::vector<Release> &releases()
{
    static std::vector<Release> list;
    return list;
}

// ---- the request watcher ----

std::mutex &first_lock()
{
    static std::mutex lock;
    return lock;
}

std::function<void(const char *)> &first_handler()
{
    static std::function<void(const char *)> handler;
    return handler;
}

#ifndef _WIN32

std::function<void(const char *)> &again_handler()
{
    static std::function<void(const char *)> handler;
    return handler;
}

// The pipe's write end, read by the handler: a lock-free atomic is safe to
// read there.
std::atomic<int> request_fd {-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int WATCHED[] = {SIGTERM, SIGINT, SIGHUP};

const char *signal_name(int number)
{
    switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
    }
}

// Only async-signal-safe calls: write(2) on a non-blocking pipe (a full pipe
// drops the byte: requests are already waiting), errno kept.
extern "C" void on_request(int number)
{
    const int saved = errno;
    const int fd = request_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        const ssize_t written = ::write(fd, &byte, 1);
        (void)written;
    }
    errno = saved;
}

// The second request: the releases (and the `again` note) on a thread of
// their own, waited for at most RELEASE_LIMIT_S, then the process ends.
[[noreturn]] void end_at_once(int number)
{
    struct State {
        std::mutex lock;
        std::condition_variable done_changed;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    std::function<void(const char *)> again;
    {
        std::lock_guard guard(first_lock());
        again = again_handler();
    }
    const char *name = signal_name(number);
    try {
        std::thread([state, again, name] {
            set_current_thread_name("ravelk-release");
            run_releases();
            if (again) {
                try {
                    again(name);
                } catch (...) {
                }
            }
            std::lock_guard guard(state->lock);
            state->done = true;
            state->done_changed.notify_all();
        }).detach();
        std::unique_lock guard(state->lock);
        state->done_changed.wait_for(guard, std::chrono::duration<double>(RELEASE_LIMIT_S),
                                     [&] { return state->done; });
    } catch (...) {
        // No thread could be started: the releases run here, unbounded by
        // the wait but each bounded by itself.
        run_releases();
    }
    ::_exit(128 + number);
}

void watch(int read_fd)
{
    set_current_thread_name("ravelk-signals");
    int requests = 0;
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(read_fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        if (++requests > 1)
            end_at_once(byte);
        std::lock_guard guard(first_lock());
        if (first_handler()) {
            try {
                first_handler()(signal_name(byte));
            } catch (...) {
            }
        }
    }
}

// The pipe, the watcher and the handlers, once per process. A signal the
// process was started with ignored (nohup) stays ignored.
bool start_watching()
{
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0)
        return false;
    for (const int fd : fds)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    try {
        std::thread(watch, fds[0]).detach();
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    request_fd.store(fds[1]);
    for (const int number : WATCHED) {
        struct sigaction old {};
        if (::sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = on_request;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
    }
    return true;
}

#endif

}  // namespace

bool install(std::function<void(const char *signal_name)> first, std::function<void(const char *signal_name)> again)
{
#ifdef _WIN32
    (void)first;
    (void)again;
    return false;
#else
    {
        std::lock_guard guard(first_lock());
        first_handler() = std::move(first);
        again_handler() = std::move(again);
    }
    static const bool started = start_watching();
    return started;
#endif
}

void disarm()
{
    std::lock_guard guard(first_lock());
    first_handler() = nullptr;
}

void add_release(const void *owner, std::function<void()> release)
{
    std::lock_guard guard(releases_lock());
    auto &list = releases();
    const auto it = std::find_if(list.begin(), list.end(), [&](const Release &r) { return r.owner == owner; });
    if (it != list.end())
        it->action = std::move(release);
    else
        list.push_back({owner, std::move(release)});
}

void remove_release(const void *owner)
{
    std::lock_guard guard(releases_lock());
    auto &list = releases();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Release &r) { return r.owner == owner; }),
               list.end());
}

bool has_release(const void *owner)
{
    std::lock_guard guard(releases_lock());
    const auto &list = releases();
    return std::any_of(list.begin(), list.end(), [&](const Release &r) { return r.owner == owner; });
}

void run_releases()
{
    std::lock_guard guard(releases_lock());
    for (const Release &release : releases()) {
        try {
            release.action();
        } catch (...) {
        }
    }
}

}  // namespace ravelk::platform::termination

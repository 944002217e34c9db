#pragma once
// Requests from outside to end the program (SIGTERM, SIGINT, SIGHUP: a
// logout, a system shut-down, Ctrl+C, a closed terminal) and the last-moment
// releases a second request runs before the process ends at once.
//
// The signal handler only writes the signal's number into a pipe. A watcher
// thread of its own reads the pipe: the first request is handed to
// `first` (which queues the orderly close on the GUI thread); a second one,
// while that close runs, runs every registered release on a thread of its
// own for at most RELEASE_LIMIT_S and ends the process with 128 + the
// signal's number, without waiting for the GUI thread.
//
// Windows: not watched (install() answers false); a window program there
// ends through its window and the session's end messages.
#include <functional>

namespace ravelk::platform::termination {

// The longest a second request waits for the releases before the process
// ends.
inline constexpr double RELEASE_LIMIT_S = 2.0;

// Installs the handlers and starts the watcher; `first` runs on the watcher
// thread with the signal's name ("SIGTERM", ...) and must only queue work.
// `again` (may be empty) notes a second request after the releases, inside
// their time limit. Installing again replaces both. False where nothing is
// watched.
bool install(std::function<void(const char *signal_name)> first,
             std::function<void(const char *signal_name)> again = {});
// Drops `first` (waiting while it runs): from now on a first request is
// only counted, a second one still releases and ends the process.
void disarm();

// ---- last-moment releases ----
// What must never stay on when the process ends at once: a keyed
// transmitter's PTT. A release is short, bounds its own waits, never throws,
// never adds or removes a release, and may run while any other thread of
// the program is anywhere.

// Registers (or replaces) the owner's release.
void add_release(const void *owner, std::function<void()> release);
// Removes the owner's release; waits while the releases are running, so an
// owner may destroy itself once this returns.
void remove_release(const void *owner);
// Whether the owner has a release registered.
bool has_release(const void *owner);
// Runs every registered release in the order they were added (the second
// request's step; callable by tests).
void run_releases();

}  // namespace ravelk::platform::termination

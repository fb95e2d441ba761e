// Interrupts (SIGINT, SIGTERM) as both window layers hand them out: the first
// one asks for an orderly end and arrives as one quit message through the
// queue of the window layer in use; any later one ends the process at once
// with the signal's own default action, so a run that no longer reaches its
// queue (a start-up stuck in a system call, a shutdown that hangs) can still
// be stopped. Interrupted system calls are not restarted by the handler; the
// platform layers repeat the calls they need themselves.
//
// The handler only counts and restores the default actions: both are safe in
// a signal handler. Any thread may call these.
#pragma once

namespace platform::window::interrupts {

// Installs the handlers; later calls do nothing until reset().
void install();
// True once per interrupt that arrived since the last take (or reset).
bool take();
// Forgets interrupts not yet taken and, when the handlers were installed,
// installs them again, so the next interrupt asks for an orderly end again.
void reset();

}  // namespace platform::window::interrupts

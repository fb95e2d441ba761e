// A replaceable service with a do-nothing stand-in.
//
// This is how a lower layer calls a subsystem that sits above it (or one not
// built yet): the subsystem owns one seam header in its own folder that
// declares its service interface and one slot for it. The slot starts on the
// interface's own default (a default-made `Service`, whose operations do
// nothing and answer "absent"), so the installed service is never null. The
// default holds no state of the subsystem's: whatever the subsystem keeps
// lives in its provider.
//
// Providers are installed during application start-up and removed in its
// teardown, on the main thread while no frame runs; tests install fakes in
// their set-up. Calls may come from any thread: the current service is read
// with an acquire load, so a provider installed before a worker started (or
// before the release of any later synchronisation) is seen fully built.
// An installed provider must outlive its installation.
#pragma once

#include <atomic>

namespace vmk {

template <class Service>
class service_slot {
public:
    // `name` names the seam in the run summary's list of seams on their
    // defaults (a string literal: it is kept, not copied).
    explicit constexpr service_slot(const char* name) : name_(name) {}
    service_slot(const service_slot&) = delete;
    service_slot& operator=(const service_slot&) = delete;

    Service& get() { return *current_.load(std::memory_order_acquire); }
    bool installed() const { return current_.load(std::memory_order_acquire) != &null_; }
    const char* name() const { return name_; }

    // Installs `service` (null restores the default); returns the previous
    // one, null when that was the default. Release: the provider's
    // construction happens before any call made through the slot.
    Service* install(Service* service) {
        Service* previous =
            current_.exchange(service != nullptr ? service : &null_, std::memory_order_acq_rel);
        return previous == &null_ ? nullptr : previous;
    }

private:
    const char* name_;
    Service null_{};
    std::atomic<Service*> current_{&null_};
};

}  // namespace vmk

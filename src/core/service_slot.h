// One replaceable service: the installed object, or the service type's own
// null form (the base class with its default, do-nothing operations).
//
// The shell and the frame core reach the subsystems built after them through
// such slots; each subsystem installs its own object when it comes up. Install
// and remove on the main thread while no frame runs.
#pragma once

namespace core {

template <class Service>
class service_slot {
public:
    constexpr service_slot() = default;
    service_slot(const service_slot&) = delete;
    service_slot& operator=(const service_slot&) = delete;

    // The installed service (never null).
    Service& get() { return *current_; }
    bool installed() const { return current_ != &null_; }

    // Installs `service` (null restores the null form); returns the previous
    // one, null when that was the null form.
    Service* install(Service* service) {
        Service* previous = current_;
        current_ = service != nullptr ? service : &null_;
        return previous == &null_ ? nullptr : previous;
    }

private:
    Service null_{};
    Service* current_ = &null_;
};

}  // namespace core

// A replaceable service with a do-nothing stand-in: the slot starts on its own
// null service (a default-made `Service`), so the installed service is never
// null. Install on the main thread.
#pragma once

namespace vmk {

template <class Service>
class service_slot {
public:
    constexpr service_slot() = default;
    service_slot(const service_slot&) = delete;
    service_slot& operator=(const service_slot&) = delete;

    Service& get() { return *current_; }
    bool installed() const { return current_ != &null_; }

    // Installs `service` (null restores the null service); returns the previous
    // one, null when that was the null service.
    Service* install(Service* service) {
        Service* previous = current_;
        current_ = service != nullptr ? service : &null_;
        return previous == &null_ ? nullptr : previous;
    }

private:
    Service null_{};
    Service* current_ = &null_;
};

}  // namespace vmk

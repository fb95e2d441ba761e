#include "src/core/frame_recorder.h"

#include <cstdarg>
#include <cstdio>

#include "platform/clock/clock.h"

namespace core {
namespace {

double ticks_to_us(vmk::u64 ticks) {
    const std::uint64_t f = platform::clock::frequency();
    return f != 0 ? static_cast<double>(ticks) * 1e6 / static_cast<double>(f) : 0.0;
}

vmk::u64 span(vmk::u64 start, vmk::u64 end) { return end > start ? end - start : 0; }

void append(std::string& out, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (n > 0) {
        out.append(line, static_cast<std::size_t>(n) < sizeof(line) ? static_cast<std::size_t>(n)
                                                                    : sizeof(line) - 1);
    }
}

const char* text(const char* s) { return s != nullptr ? s : "-"; }

}  // namespace

frame_recorder::frame_recorder(vmk::u32 max_phase_runs, vmk::u32 max_jobs)
    : max_phase_runs_(max_phase_runs), max_jobs_(max_jobs) {
    phases_.reserve(max_phase_runs);
    jobs_.reserve(max_jobs);
}

frame_recorder::~frame_recorder() { detach(); }

void frame_recorder::attach() {
    phase_set_observer(&frame_recorder::observe, this);
    attached_ = true;
}

void frame_recorder::detach() {
    if (attached_) {
        phase_set_observer(nullptr, nullptr);
        attached_ = false;
    }
}

void frame_recorder::clear(bool totals) {
    phases_.clear();
    jobs_.clear();
    runs_ = 0;
    dropped_runs_ = 0;
    dropped_jobs_ = 0;
    if (totals) {
        for (phase_totals& t : totals_) {
            t = phase_totals{};
        }
    }
}

void frame_recorder::observe(void* user, const phase_run_info& run) {
    static_cast<frame_recorder*>(user)->record(run);
}

void frame_recorder::add_job(vmk::u32 run, vmk::u32 phase, vmk::u32 slot, slot_kind kind,
                             const job_name_record& name) {
    phase_totals& t = totals_[phase];
    const vmk::u32 thread = name.thread < k_phase_workers ? name.thread : 0;
    t.busy_ticks[thread] += span(name.start, name.end);
    ++t.jobs_per_thread[thread];
    if (jobs_.size() >= max_jobs_) {
        ++dropped_jobs_;
        return;
    }
    job_entry e;
    e.run = run;
    e.phase = phase;
    e.slot = slot;
    e.kind = kind;
    e.thread = name.thread;
    e.flags = name.flags;
    e.job = name.job;
    e.owner = name.owner;
    e.start = name.start;
    e.end = name.end;
    jobs_.push_back(e);
}

void frame_recorder::record(const phase_run_info& run) {
    if (run.phase >= k_phase_count || run.stats == nullptr) {
        return;
    }
    const phase_stats& s = *run.stats;
    const vmk::u32 ordinal = runs_++;
    phase_totals& t = totals_[run.phase];
    const vmk::u32 jobs = run.shared + run.local + run.prerun;
    ++t.runs;
    t.jobs += jobs;
    if (jobs > t.max_jobs) {
        t.max_jobs = jobs;
    }
    t.wall_ticks += span(s.start, s.end);

    if (phases_.size() < max_phase_runs_) {
        phase_entry e;
        e.run = ordinal;
        e.phase = run.phase;
        e.local_run = run.local_run;
        e.shared = run.shared;
        e.local = run.local;
        e.prerun = run.prerun;
        e.standing = s.standing;
        e.start = s.start;
        e.end = s.end;
        for (vmk::u32 i = 0; i < k_phase_workers; ++i) {
            e.per_thread[i] = s.per_thread[i];
        }
        phases_.push_back(e);
    } else {
        ++dropped_runs_;
    }
    if (s.names == nullptr) {
        return;
    }
    for (vmk::u32 i = 0; i < run.prerun && i < run.capacity; ++i) {
        const vmk::u32 slot = run.capacity - 1 - i;
        add_job(ordinal, run.phase, slot, slot_kind::prerun, s.names[slot]);
    }
    for (vmk::u32 i = 0; i < run.local && i < k_phase_local_capacity; ++i) {
        add_job(ordinal, run.phase, i, slot_kind::local, s.names[run.capacity + i]);
    }
    for (vmk::u32 i = 0; i < run.shared && i < run.capacity; ++i) {
        add_job(ordinal, run.phase, i, slot_kind::shared, s.names[i]);
    }
}

std::string frame_recorder::dump() const {
    std::string out;
    std::size_t j = 0;
    for (const phase_entry& p : phases_) {
        append(out, "run %u phase %u %s%s shared %u local %u prerun %u standing %u us %.1f\n",
               p.run, p.phase, text(phase_name(p.phase)), p.local_run ? " (local)" : "", p.shared,
               p.local, p.prerun, p.standing, ticks_to_us(span(p.start, p.end)));
        while (j < jobs_.size() && jobs_[j].run < p.run) {
            ++j;
        }
        for (; j < jobs_.size() && jobs_[j].run == p.run; ++j) {
            const job_entry& e = jobs_[j];
            const char* kind = e.kind == slot_kind::shared  ? "job"
                               : e.kind == slot_kind::local ? "local"
                                                            : "prerun";
            append(out, "  %s %u thread %u %s (%s) us %.1f\n", kind, e.slot, e.thread, text(e.job),
                   text(e.owner), ticks_to_us(span(e.start, e.end)));
        }
    }
    if (dropped_runs_ != 0 || dropped_jobs_ != 0) {
        append(out, "(not kept: %llu phase runs, %llu jobs)\n",
               static_cast<unsigned long long>(dropped_runs_),
               static_cast<unsigned long long>(dropped_jobs_));
    }
    return out;
}

std::string frame_recorder::summary() const {
    std::string out;
    append(out, "%-2s %-34s %8s %10s %6s %12s %12s %12s %12s %12s\n", "#", "phase", "runs", "jobs",
           "max", "wall_us", "busy0_us", "busy1_us", "busy2_us", "busy3_us");
    phase_totals sum;
    for (vmk::u32 i = 0; i < k_phase_count; ++i) {
        const phase_totals& t = totals_[i];
        if (t.runs == 0) {
            continue;
        }
        append(out, "%-2u %-34s %8llu %10llu %6u %12.1f %12.1f %12.1f %12.1f %12.1f\n", i,
               phase_name(i), static_cast<unsigned long long>(t.runs),
               static_cast<unsigned long long>(t.jobs), t.max_jobs, ticks_to_us(t.wall_ticks),
               ticks_to_us(t.busy_ticks[0]), ticks_to_us(t.busy_ticks[1]),
               ticks_to_us(t.busy_ticks[2]), ticks_to_us(t.busy_ticks[3]));
        sum.runs += t.runs;
        sum.jobs += t.jobs;
        sum.wall_ticks += t.wall_ticks;
        for (vmk::u32 k = 0; k < k_phase_workers; ++k) {
            sum.busy_ticks[k] += t.busy_ticks[k];
        }
    }
    append(out, "%-2s %-34s %8llu %10llu %6s %12.1f %12.1f %12.1f %12.1f %12.1f\n", "", "all",
           static_cast<unsigned long long>(sum.runs), static_cast<unsigned long long>(sum.jobs), "",
           ticks_to_us(sum.wall_ticks), ticks_to_us(sum.busy_ticks[0]),
           ticks_to_us(sum.busy_ticks[1]), ticks_to_us(sum.busy_ticks[2]),
           ticks_to_us(sum.busy_ticks[3]));
    return out;
}

}  // namespace core

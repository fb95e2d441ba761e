// The frame recorder: watches the phase scheduler and keeps, for every phase
// run, the run itself (phase, job counts, stamps, jobs per thread) and each of
// its jobs (slot, job and owner names, thread, start and end stamps). Tests
// read the entries; the end-of-run summary takes each phase's totals (runs,
// jobs, wall time and the busy time of each thread) and can show them as a
// table.
//
// The entry buffers are allocated when the recorder is made and never grow:
// once full, further runs only count into the totals (and into dropped()).
// One recorder can be attached at a time; it is called on the frame thread
// with every worker parked.
#pragma once

#include <string>
#include <vector>

#include "engine/core/types.h"
#include "src/core/phase.h"

namespace core {

class frame_recorder {
public:
    enum class slot_kind : vmk::u8 { shared, local, prerun };

    struct phase_entry {
        vmk::u32 run = 0;  // ordinal of the phase run since the last clear
        vmk::u32 phase = 0;
        bool local_run = false;  // phase_run_local
        vmk::u32 shared = 0;
        vmk::u32 local = 0;
        vmk::u32 prerun = 0;
        vmk::u32 standing = 0;
        vmk::u64 start = 0;
        vmk::u64 end = 0;
        vmk::u32 per_thread[k_phase_workers]{};
    };

    struct job_entry {
        vmk::u32 run = 0;
        vmk::u32 phase = 0;
        vmk::u32 slot = 0;  // shared index, local position or pre-run slot
        slot_kind kind = slot_kind::shared;
        vmk::u32 thread = 0;
        vmk::u32 flags = 0;
        const char* job = nullptr;
        const char* owner = nullptr;
        vmk::u64 start = 0;
        vmk::u64 end = 0;
    };

    struct phase_totals {
        vmk::u64 runs = 0;
        vmk::u64 jobs = 0;
        vmk::u32 max_jobs = 0;
        vmk::u64 wall_ticks = 0;
        vmk::u64 busy_ticks[k_phase_workers]{};
        vmk::u64 jobs_per_thread[k_phase_workers]{};
    };

    explicit frame_recorder(vmk::u32 max_phase_runs = 4096, vmk::u32 max_jobs = 65536);
    ~frame_recorder();
    frame_recorder(const frame_recorder&) = delete;
    frame_recorder& operator=(const frame_recorder&) = delete;

    // Installs / removes this recorder as the scheduler's observer.
    void attach();
    void detach();

    // Forgets the entries (and, with totals, the summary's counts).
    void clear(bool totals = true);

    const std::vector<phase_entry>& phases() const { return phases_; }
    const std::vector<job_entry>& jobs() const { return jobs_; }
    const phase_totals& totals(vmk::u32 phase) const {
        return totals_[phase < k_phase_count ? phase : 0];
    }
    // Phase runs and jobs not kept because the buffers were full.
    vmk::u64 dropped_runs() const { return dropped_runs_; }
    vmk::u64 dropped_jobs() const { return dropped_jobs_; }

    // The recorded runs, one line per phase run followed by one per job:
    //   run 12 phase 8 after_camera_normal shared 3 local 1 prerun 0 standing 2 us 14
    //     job 0 thread 2 ExecAfterCamera (cmode) 3 us
    std::string dump() const;
    // The totals: one line per phase that ran, and the sum.
    std::string summary() const;

    // Called by the scheduler.
    void record(const phase_run_info& run);

private:
    static void observe(void* user, const phase_run_info& run);
    void add_job(vmk::u32 run, vmk::u32 phase, vmk::u32 slot, slot_kind kind,
                 const job_name_record& name);

    std::vector<phase_entry> phases_;
    std::vector<job_entry> jobs_;
    phase_totals totals_[k_phase_count];
    vmk::u32 max_phase_runs_;
    vmk::u32 max_jobs_;
    vmk::u32 runs_ = 0;
    vmk::u64 dropped_runs_ = 0;
    vmk::u64 dropped_jobs_ = 0;
    bool attached_ = false;
};

}  // namespace core

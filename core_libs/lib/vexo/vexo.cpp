/*
 * Brings the runtime up in two steps, each of which first checks that the scheduler has not
 * started, and supplies a background body that crashes if its scrub loop ever returns.
 */
#include "vexo.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <kernel/kernel.h>

namespace {

void check_before_kernel() {
    vexo_check(!vexo_kernel_is_irq_or_masked());
    vexo_check(kernel_scheduler_state() == KernelSchedulerNotStarted);
}

} // namespace

void vexo_init(void) {
    check_before_kernel();
    vexo_kernel_init();
    vexo_thread_scrub_init();
    vexo_log_init();
    vexo_record_init();
}

void vexo_run(void) {
    check_before_kernel();
    kernel_start();
    kernel_wait_for_stop();
}

void vexo_background(void) {
    vexo_thread_scrub();
    vexo_crash("Scrub loop ended");
}

/*
 * Keeps a plan for each operation in one map under one mutex. Callers write the plans, and a
 * simulated operation consults its own through enter(), which first waits out a hold and only then
 * decides whether to inject the fault.
 */
#include "platform/simulated/capture_faults.h"

namespace rerovo_vuz::simulation {

void CaptureFaults::fail(CaptureOperation operation, const CaptureFault& fault)
{
    const std::lock_guard lock(m_mutex);
    m_plans[operation].fault = fault;
}

void CaptureFaults::hold(CaptureOperation operation)
{
    const std::lock_guard lock(m_mutex);
    m_plans[operation].held = true;
}

void CaptureFaults::release(CaptureOperation operation)
{
    const std::lock_guard lock(m_mutex);
    m_plans[operation].held = false;
    m_released.notify_all();
}

bool CaptureFaults::isHolding(CaptureOperation operation) const
{
    const std::lock_guard lock(m_mutex);
    const auto plan = m_plans.find(operation);
    return plan != m_plans.end() && plan->second.waiting > 0;
}

void CaptureFaults::clear()
{
    const std::lock_guard lock(m_mutex);
    // The waiting count survives the reset because the blocked threads still subtract themselves
    // when they wake. Zeroing it here would take it below zero.
    for (auto& [operation, plan] : m_plans)
        plan = {.waiting = plan.waiting};
    m_released.notify_all();
}

platform::CaptureResult CaptureFaults::enter(CaptureOperation operation, platform::CaptureStep lastStep)
{
    std::unique_lock lock(m_mutex);
    // Plans are not erased, so this reference stays good while the wait gives up the mutex.
    Plan& plan = m_plans[operation];
    ++plan.waiting;
    m_released.wait(lock, [&] { return !plan.held; });
    --plan.waiting;

    CaptureFault& fault = plan.fault;
    // With after = 2 and times = 1, the first two calls succeed, the third fails and later ones
    // succeed.
    if (fault.after > 0) {
        --fault.after;
    } else if (fault.times > 0) {
        --fault.times;
        return {fault.status, fault.step.value_or(lastStep)};
    }
    return {};
}

} // namespace rerovo_vuz::simulation

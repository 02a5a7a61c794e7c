/*
 * Holds the name of one failure for the whole process, so that a step which reports that name
 * fails even though it succeeded.
 */
#include "preview/graphics_faults.h"

#include "base/immortal.h"

namespace rerovo_vuz {
namespace {

std::string& injectedFault()
{
    static Immortal<std::string> reason;
    return *reason;
}

} // namespace

void injectGraphicsFault(std::string reason)
{
    injectedFault() = std::move(reason);
}

bool isGraphicsFaultInjected(std::string_view reason)
{
    return injectedFault() == reason;
}

bool checkGraphicsStep(bool succeeded, const char* failure, QString& reason)
{
    if (succeeded && !isGraphicsFaultInjected(failure))
        return true;
    // On success `reason` keeps its earlier value.
    reason = failure;
    return false;
}

} // namespace rerovo_vuz

/*
 * Keeps one handler in an atomic pointer and passes it to std::atexit again on request, if one is
 * set.
 */
#include "effects/gl/driver_exit.h"

#include <atomic>
#include <cstdlib>

namespace rerovo_vuz {
namespace {

std::atomic<void (*)()> exitHandler = nullptr;

} // namespace

void runAtExitBeforeDriver(void (*handler)())
{
    exitHandler = handler;
    overtakeDriverExitHandlers();
}

void overtakeDriverExitHandlers()
{
    if (const auto handler = exitHandler.load())
        std::atexit(handler);
}

} // namespace rerovo_vuz

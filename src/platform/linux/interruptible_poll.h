#pragma once

#include "platform/linux/posix.h"

#include <cerrno>
#include <iterator>
#include <poll.h>
#include <sys/eventfd.h>

namespace rerovo_vuz::platform {

/// A wait for input that another thread can end for good.
class InterruptiblePoll {
public:
    /// False when there was no descriptor to be had.
    explicit operator bool() const { return static_cast<bool>(m_interruption); }

    /// Waits until `descriptor` has input or an error, and returns its poll events; 0 once interrupted.
    short wait(int descriptor) const
    {
        pollfd watched[] = {{m_interruption.get(), POLLIN, 0}, {descriptor, POLLIN, 0}};
        while (poll(watched, std::size(watched), -1) < 0) {
            if (errno != EINTR)
                return POLLERR;
        }
        return watched[0].revents != 0 ? short{0} : watched[1].revents;
    }

    void interrupt() const { eventfd_write(m_interruption.get(), 1); }

private:
    FileDescriptor m_interruption{eventfd(0, EFD_CLOEXEC)};
};

} // namespace rerovo_vuz::platform

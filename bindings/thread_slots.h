#pragma once

namespace rerovo_vuz {

/// Makes an exception that a Python slot raises on one of the library's threads (a direct connection to a signal
/// that a capture, recording, audio or manager thread emits) a report, as Python reports an exception that it cannot
/// raise, and nothing more: the thread goes on with its work, the take with it. The slots are wrapped where they are
/// connected, in `rerovo_vuz/_thread_slots.py`, which says why. It also gets the means to call an object's own
/// `connect` and `disconnect` past the ones that it is given there.
///
/// Called once, from the module's initialisation, with the interpreter lock held.
void installThreadSlotGuard();

} // namespace rerovo_vuz

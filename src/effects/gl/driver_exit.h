#pragma once

// Exit handlers run in the reverse order of their registration, and a graphics driver registers its own as it goes:
// when it is loaded, with its first context, with its first draw. Whoever has to stop using the driver before it is
// torn down must therefore register again after each of these. Any thread.

namespace rerovo_vuz {

/// Has `handler` called at exit, ahead of the driver's handlers and possibly several times. There is only one.
void runAtExitBeforeDriver(void (*handler)());

/// To be called after a step in which the driver may have registered handlers. Not for every frame: each call takes
/// up a little memory for good.
void overtakeDriverExitHandlers();

} // namespace rerovo_vuz

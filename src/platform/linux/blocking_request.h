#pragma once

#include "platform/extension_units.h"

#include <functional>

namespace rerovo_vuz::platform {

/// Makes a request of a call that blocks and cannot be cancelled, by running it on a thread of its own. `transfer`
/// must own all that it uses; it gets `data` and leaves its reply there.
Status submitBlocking(Bytes data, std::function<Status(Bytes&)> transfer, std::unique_ptr<UnitRequest>& request);

} // namespace rerovo_vuz::platform

#pragma once

#include "platform/simulated/capture_faults.h"

#include <functional>

namespace rerovo_vuz::simulation {

/// What can be made to go wrong with one camera's source and reader.
struct SourceFaults : CaptureFaults {
    /// Sees every type that is read back, and may falsify it.
    Guarded<std::function<void(platform::MediaType&)>> alterReadBack;
    /// Sees every sample on the capture thread before it is delivered, and may falsify it.
    Guarded<std::function<void(platform::Sample&)>> alterSample;
};

/// The real source, and its reader, except where `faults` say otherwise.
std::unique_ptr<platform::MediaSource> withFaults(std::unique_ptr<platform::MediaSource> source,
                                                  std::shared_ptr<SourceFaults> faults);

} // namespace rerovo_vuz::simulation

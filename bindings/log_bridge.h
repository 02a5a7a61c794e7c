#pragma once

namespace rerovo_vuz {

/// From now on, log lines reach `rerovo_vuz.cam._dispatch_log` on the interpreter's main thread.
/// A thread that logs never waits for Python.
void installPythonLogBridge();

} // namespace rerovo_vuz

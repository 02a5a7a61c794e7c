#pragma once

// Loads EGL and OpenGL ES for the whole process. Any thread.

namespace rerovo_vuz {

using ProcLookup = void* (*)(const char* name);
/// Lets a library resolve its own entry points through ours. 0 is success.
using ProcLoader = int (*)(ProcLookup lookup);

/// True when the tables `egl` and `gl` are usable. Only the first call tries; the libraries are never unloaded.
bool ensureAngleLoaded();

/// Null for an unknown name, and while nothing is loaded.
void* lookupEglProc(const char* name);
void* lookupGlesProc(const char* name);

/// Makes the effect SDK draw with the same EGL and OpenGL ES as we do. Each pair of loaders is called once, and its
/// answer is remembered.
bool handAngleLoadersToEffectSdk(ProcLoader loadEgl, ProcLoader loadGles);

} // namespace rerovo_vuz

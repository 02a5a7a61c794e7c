#pragma once

// Marks what the shared library exports; everything else is hidden.
#if defined(__ELF__) || defined(__APPLE__)
#define REROVO_VUZ_EXPORT __attribute__((visibility("default")))
#elif defined(REROVO_VUZ_BUILDING)
#define REROVO_VUZ_EXPORT __declspec(dllexport)
#else
#define REROVO_VUZ_EXPORT __declspec(dllimport)
#endif

#pragma once

// The user's own, which the library's headers must never pick up in place of theirs.
#define OWN_EXPORT

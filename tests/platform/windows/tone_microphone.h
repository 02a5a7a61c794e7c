#pragma once

namespace rerovo_vuz::test {

/// A Windows program cannot plug one in. Under Wine, `./dev test --windows` has done so.
struct ToneMicrophone {};

} // namespace rerovo_vuz::test

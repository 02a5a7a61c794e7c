#pragma once

struct SbkConverter;

namespace rerovo_vuz {

/// Makes every text argument of this module refuse, with a Python exception and before native code runs, what the
/// library would misread: a `str` that is not valid Unicode (lone surrogates, as `os.listdir` returns for a file
/// name that is not UTF-8) raises UnicodeEncodeError, and a text holding a NUL raises ValueError. Without this, a
/// lone surrogate crashes the `std::string` conversion, turns into "?" in a `QString`, and a NUL cuts a path short.
///
/// Called once, from the module's initialisation, with the interpreter lock held. `qtCoreConverters` is this
/// module's view of Qt Core's converters; it is pointed at a copy whose text converters check first, so that Qt's
/// own modules keep their conversions as they are.
void checkTextArguments(SbkConverter**& qtCoreConverters);

} // namespace rerovo_vuz

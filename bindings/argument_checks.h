#pragma once

#include <sbkcppstring.h>
#include <sbkpython.h>

#include <QColor>

#include <string>

struct SbkConverter;

namespace rerovo_vuz {

/// What the bindings declare a `std::string` parameter as. The binding runtime's own conversion to `std::string` is
/// shared by every module in the process; this type's conversion, textToCpp, is this module's alone.
using CheckedText = std::string;

/// Converts a `str` to the UTF-8 that native code takes, or refuses it (see checkArguments).
void textToCpp(PyObject* text, CheckedText& out);

/// Converts what PySide's own conversion takes as a colour, or refuses it with a TypeError that names its type. The
/// runtime's report of a wrong argument reads the argument's `repr()`, and aborts the process when that raises.
void colorToCpp(PyObject* color, QColor& out);

/// Makes the arguments of this module's calls refuse, with a Python exception and before native code runs, what the
/// library would misread: a `str` that is not valid Unicode (lone surrogates, as `os.listdir` returns for a file
/// name that is not UTF-8) raises UnicodeEncodeError, and a text holding a NUL raises ValueError. Without this, a
/// lone surrogate crashes the runtime's `std::string` conversion, turns into "?" in a `QString`, and a NUL cuts a
/// path short. A list, of texts or of the faces' rectangles, may be any iterable, and is read once, so what was
/// checked is what native code gets and what reading it raises is raised as it is. Each item is checked as it is read,
/// and the first that is refused ends the read, so an endless iterator is refused at its first bad item; reading stops
/// at the most items that the native calls can count, and Ctrl-C stops it. Memory that runs out while a text or a list
/// is converted raises MemoryError, as it would in Python. One `str` or `bytes` where a list of texts is asked for
/// raises TypeError, where it would otherwise pass for a list of its characters.
///
/// The first refusal of a call is the one that it raises: the arguments after it are still converted, and the
/// conversions of ours after it do nothing, so that none of them replaces it, leaves a second exception behind or
/// runs with an exception pending.
///
/// Called once, from the module's initialisation, with the interpreter lock held. `qtCoreConverters` is this
/// module's view of Qt Core's converters; it is pointed at a copy whose text converters check first, so that Qt's
/// own modules keep their conversions as they are. Our converters for containers of texts, which every module can
/// find by name, convert as Qt Core's own; our calls that take rectangles use a stand-in for ours.
void checkArguments(SbkConverter**& qtCoreConverters);

} // namespace rerovo_vuz

#include "argument_checks.h"

#include "rerovo_vuz_video_capture_python.h"

#include <autodecref.h>
#include <pyside6_qtcore_python.h>
#include <pyside6_qtgui_python.h>
#include <sbkconverter.h>
#include <sbkenum.h>
#include <sbkerrors.h>

#include <QColor>
#include <QRect>
#include <QStringList>

#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace rerovo_vuz {
namespace {

/// Refuses the argument being converted with the Python exception just set. The exception is set aside until the
/// bound function has converted all its arguments, when the binding runtime raises it instead of making the native
/// call. Left pending, it would meet the conversions of the arguments after this one: a number's conversion takes a
/// pending exception for its own overflow and replaces it.
void refuseArgument()
{
    Shiboken::Errors::storeErrorOrPrint();
}

/// True once an argument of the call being converted has been refused, or a conversion before this one has failed:
/// the call will not be made then, so there is nothing left to convert, and a second refusal would only replace the
/// first (and keep it alive).
bool argumentRefused()
{
    if (PyErr_Occurred() != nullptr)
        return true;
    // The runtime's look for an exception set aside takes it up again, as pending: set it aside once more.
    if (Shiboken::Errors::occurred() == nullptr)
        return false;
    refuseArgument();
    return true;
}

/// The UTF-8 bytes of a `str` when native code can take them as they are. Otherwise sets a Python exception and gives
/// nothing: for text that does not encode as UTF-8, and for text holding a NUL, which every file name and C string
/// downstream would end at.
std::optional<std::string> cleanUtf8(PyObject* text)
{
    Shiboken::AutoDecRef utf8(PyUnicode_AsUTF8String(text));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (utf8.isNull() || PyBytes_AsStringAndSize(utf8.object(), &data, &size) != 0)
        return std::nullopt;
    if (std::memchr(data, '\0', static_cast<size_t>(size)) != nullptr) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return std::nullopt;
    }
    return std::string(data, static_cast<size_t>(size));
}

/// True for what iterating could read, found without reading it: our checks of a list take any iterable, and let
/// reading it, once, raise what it raises.
bool isIterable(PyObject* object)
{
    return PySequence_Check(object) != 0 || PyType_GetSlot(Py_TYPE(object), Py_tp_iter) != nullptr;
}

bool hasLength(PyObject* object)
{
    PyTypeObject* type = Py_TYPE(object);
    return PyType_GetSlot(type, Py_sq_length) != nullptr || PyType_GetSlot(type, Py_mp_length) != nullptr;
}

/// A list holds at most as many items as the native calls can count: they index them with an int (the faces' selected
/// index, the grid's slots). Reading stops there rather than when memory runs out.
constexpr Py_ssize_t kMostListItems = std::numeric_limits<int>::max();
/// How often a long read looks for Ctrl-C: an iterator written in C never does.
constexpr Py_ssize_t kItemsBetweenSignalChecks = 4096;

/// Runs `convert()`, which fills `out`, and refuses the argument with MemoryError, as Python's own conversions do, when
/// memory runs out in it: thrown on, std::bad_alloc would leave through the interpreter's frames and end the process.
/// What was read so far is freed first, so that the memory is there again for what handles the error.
template <typename Value, typename Convert>
void convertWhileMemoryLasts(Value& out, Convert convert)
{
    try {
        convert();
    } catch (const std::bad_alloc&) {
        out = Value();
        PyErr_NoMemory();
        refuseArgument();
    }
}

/// Reads the iterable once, so that the items checked are the items that native code gets, even from one that would
/// give other items when read again, and converts each with `convert(item, out)` as it is read: false, with a Python
/// exception set, for an item that it refuses, which ends the read there. What reading raises is the caller's own
/// exception, and is raised as it is.
template <typename Item, typename Convert>
void readList(PyObject* iterable, QList<Item>& out, Convert convert)
{
    out.clear();
    // As `list()` would, a length that raises raises: it may be all that ends an endless sequence.
    if (hasLength(iterable) && PyObject_Size(iterable) < 0)
        return refuseArgument();
    Shiboken::AutoDecRef iterator(PyObject_GetIter(iterable));
    if (iterator.isNull())
        return refuseArgument();
    for (Py_ssize_t count = 0;; ++count) {
        if (count % kItemsBetweenSignalChecks == 0 && count > 0 && PyErr_CheckSignals() != 0)
            return refuseArgument();
        Shiboken::AutoDecRef item(PyIter_Next(iterator.object()));
        if (item.isNull()) {
            if (PyErr_Occurred() != nullptr)
                refuseArgument();
            return;
        }
        if (count == kMostListItems) {
            PyErr_Format(PyExc_OverflowError, "a list of more than %zd items", kMostListItems);
            return refuseArgument();
        }
        if (!convert(item.object(), out.emplace_back()))
            return refuseArgument();
    }
}

/// Reads the iterable as readList does, and raises MemoryError for one that fills the memory, such as an endless one.
template <typename Item, typename Convert>
void listToCpp(PyObject* iterable, QList<Item>& out, Convert convert)
{
    convertWhileMemoryLasts(out, [&] { readList(iterable, out, convert); });
}

SbkConverter* standIn(SbkConverter* original, CppToPythonFunc toPython, PythonToCppFunc toCpp,
                      IsConvertibleToCppFunc isConvertible)
{
    auto* checked =
        Shiboken::Conversions::createConverter(Shiboken::Conversions::getPythonTypeObject(original), toPython);
    Shiboken::Conversions::addPythonToCppValueConversion(checked, toCpp, isConvertible);
    return checked;
}

/// This module's stand-ins for Qt Core's `QString` and `QStringList` converters: each checks the text, then converts
/// as Qt's own does. Qt's own modules keep Qt's converters, where a NUL is a fair character of a `QString`.
namespace qt_text {

SbkConverter* qtString = nullptr;
SbkConverter* qtStringList = nullptr;

/// Converts one text as Qt does, after the check. False, with a Python exception set, for what it refuses.
bool toQString(PyObject* text, QString& out)
{
    PythonToCppFunc convert = Shiboken::Conversions::isPythonToCppConvertible(qtString, text);
    if (convert == nullptr) {
        PyErr_SetString(PyExc_TypeError, "a list of texts holds an item that is not a str");
        return false;
    }
    if (PyUnicode_Check(text) && !cleanUtf8(text))
        return false;
    convert(text, &out);
    return true;
}

void stringToCpp(PyObject* text, void* out)
{
    auto& string = *static_cast<QString*>(out);
    if (!argumentRefused())
        convertWhileMemoryLasts(string, [&] {
            if (!toQString(text, string))
                refuseArgument();
        });
}

/// One text where a list of them is asked for: as a sequence, it would give its characters, or its bytes' numbers.
bool isOneText(PyObject* object)
{
    return PyUnicode_Check(object) || PyBytes_Check(object);
}

void stringListToCpp(PyObject* iterable, void* out)
{
    if (argumentRefused())
        return;
    if (isOneText(iterable)) {
        PyErr_SetString(PyExc_TypeError, PyUnicode_Check(iterable) != 0 ? "a list of texts is asked for, not one str"
                                                                        : "a list of texts is asked for, not bytes");
        return refuseArgument();
    }
    listToCpp(iterable, *static_cast<QStringList*>(out), toQString);
}

PythonToCppFunc isString(PyObject* object)
{
    return Shiboken::Conversions::isPythonToCppConvertible(qtString, object) != nullptr ? stringToCpp : nullptr;
}

/// Takes one text, to refuse it, and every iterable without reading it. Qt's own check reads a sequence's items, and
/// when that fails, the runtime's report of the wrong argument reads them again, in Python, with the failure still
/// pending: a sequence whose items raise then aborts the process, and an endless one hangs it. Read once, in
/// stringListToCpp, the iterable raises its own exception instead.
PythonToCppFunc isStringList(PyObject* object)
{
    return isOneText(object) || isIterable(object) ? stringListToCpp : nullptr;
}

PyObject* stringToPython(const void* text)
{
    return Shiboken::Conversions::copyToPython(qtString, text);
}

PyObject* stringListToPython(const void* texts)
{
    return Shiboken::Conversions::copyToPython(qtStringList, texts);
}

/// Goes in front of one of our converters for a container of texts, and converts as Qt Core's converter for the same
/// container does. The binding runtime registers ours for the whole process under the name of its type, and a signal
/// that Python declares with `dict`, in any module, finds it by that name; through our view of Qt Core's converters,
/// its items would meet our checks. None of our calls takes these containers.
template <int OurIndex, int QtCoreIndex>
struct AsQtCore {
    static inline SbkConverter* qtCore = nullptr;

    static void toCpp(PyObject* container, void* out)
    {
        Shiboken::Conversions::pythonToCppCopy(qtCore, container, out);
    }

    static PythonToCppFunc isConvertible(PyObject* object)
    {
        return Shiboken::Conversions::isPythonToCppConvertible(qtCore, object) != nullptr ? toCpp : nullptr;
    }

    static void standIn(SbkConverter** qtCoreConverters)
    {
        qtCore = qtCoreConverters[QtCoreIndex];
        Shiboken::Conversions::prependPythonToCppValueConversion(Sbkrerovo_vuz_video_captureTypeConverters[OurIndex],
                                                                 toCpp, isConvertible);
    }
};

} // namespace qt_text

/// Stands in, in our own calls, for our converter of a list of the faces' rectangles, and reads the iterable once. The
/// generated one reads the items to check them, and again to convert them: an iterable whose items raise crashes the
/// process in the check. The generated converter, which every module can find by name, stays as it is.
namespace rect_list {

SbkConverter* generated = nullptr;

bool toQRect(PyObject* item, QRect& out)
{
    PythonToCppFunc convert = Shiboken::Conversions::isPythonToCppValueConvertible(Shiboken::SbkType<QRect>(), item);
    if (convert == nullptr) {
        PyErr_SetString(PyExc_TypeError, "a list of rectangles holds an item that is not a QRect");
        return false;
    }
    convert(item, &out);
    return true;
}

void toCpp(PyObject* iterable, void* out)
{
    if (!argumentRefused())
        listToCpp(iterable, *static_cast<QList<QRect>*>(out), toQRect);
}

PythonToCppFunc isConvertible(PyObject* object)
{
    return isIterable(object) ? toCpp : nullptr;
}

PyObject* toPython(const void* rects)
{
    return Shiboken::Conversions::copyToPython(generated, rects);
}

void install()
{
    SbkConverter*& ours = Sbkrerovo_vuz_video_captureTypeConverters[SBK_video_capture_QList_QRect_IDX];
    generated = ours;
    ours = standIn(generated, toPython, toCpp, isConvertible);
}

} // namespace rect_list

/// Goes in front of the conversion of one of our enumerations. That conversion reads the member's value through
/// Python, which fails with a SystemError while the OverflowError of a number before it is still pending.
template <typename Enumeration>
struct CheckedEnumeration {
    static void toCpp(PyObject* member, void* out)
    {
        if (PyErr_Occurred() == nullptr)
            *static_cast<Enumeration*>(out) = static_cast<Enumeration>(Shiboken::Enum::getValue(member));
    }

    static PythonToCppFunc isConvertible(PyObject* object)
    {
        return PyObject_TypeCheck(object, Shiboken::SbkType<Enumeration>()) ? toCpp : nullptr;
    }

    static void standIn()
    {
        auto* type = reinterpret_cast<SbkEnumType*>(Shiboken::SbkType<Enumeration>());
        Shiboken::Conversions::prependPythonToCppValueConversion(PepType_SETP(type)->converter, toCpp, isConvertible);
    }
};

} // namespace

void colorToCpp(PyObject* color, QColor& out)
{
    Shiboken::Conversions::PythonToCppConversion convert =
        Shiboken::Conversions::pythonToCppReferenceConversion(Shiboken::SbkType<QColor>(), color);
    if (!convert) {
        PyErr_Format(PyExc_TypeError, "a QColor, or what converts to one, is asked for, not %s",
                     Py_TYPE(color)->tp_name);
        return refuseArgument();
    }
    QColor* pointer = &out;
    if (convert.isValue())
        convert(color, &out);
    else {
        convert(color, &pointer);
        out = *pointer;
    }
}

void textToCpp(PyObject* text, CheckedText& out)
{
    if (argumentRefused())
        return;
    convertWhileMemoryLasts(out, [&] {
        if (auto utf8 = cleanUtf8(text))
            out = std::move(*utf8);
        else
            refuseArgument();
    });
}

void checkArguments(SbkConverter**& qtCoreConverters)
{
    using namespace qt_text;
    static std::vector<SbkConverter*> converters(qtCoreConverters, qtCoreConverters + SBK_QtCore_CONVERTERS_IDX_COUNT);
    qtString = converters[SBK_QString_IDX];
    qtStringList = converters[SBK_QStringList_IDX];
    converters[SBK_QString_IDX] = standIn(qtString, stringToPython, stringToCpp, isString);
    converters[SBK_QStringList_IDX] = standIn(qtStringList, stringListToPython, stringListToCpp, isStringList);
    AsQtCore<SBK_video_capture_QList_QString_IDX, SBK_QtCore_QList_QString_IDX>::standIn(qtCoreConverters);
    AsQtCore<SBK_video_capture_QMap_QString_QVariant_IDX, SBK_QtCore_QMap_QString_QVariant_IDX>::standIn(
        qtCoreConverters);
    qtCoreConverters = converters.data();
    rect_list::install();

    CheckedEnumeration<VideoSourceCodec>::standIn();
    CheckedEnumeration<SourceFormatMatchPolicy>::standIn();
}

} // namespace rerovo_vuz

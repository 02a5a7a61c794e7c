#include "text_arguments.h"

#include <autodecref.h>
#include <pyside6_qtcore_python.h>
#include <sbkconverter.h>
#include <sbkerrors.h>

#include <cstring>
#include <string>
#include <vector>

namespace rerovo_vuz {
namespace {

PyObject* newReference(PyObject* object)
{
    Py_INCREF(object);
    return object;
}

/// The UTF-8 bytes of a `str` or `bytes` that native code can take as they are, as a new reference. Anything else
/// sets a Python exception and gives null: text that does not encode (or, for bytes, decode) as UTF-8, and text
/// holding a NUL, which every file name and C string downstream would end at.
PyObject* cleanUtf8(PyObject* text)
{
    Shiboken::AutoDecRef utf8(PyUnicode_Check(text) ? PyUnicode_AsUTF8String(text) : newReference(text));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (utf8.isNull() || PyBytes_AsStringAndSize(utf8.object(), &data, &size) != 0)
        return nullptr;
    if (!PyUnicode_Check(text) && Shiboken::AutoDecRef(PyUnicode_DecodeUTF8(data, size, "strict")).isNull())
        return nullptr;
    if (std::memchr(data, '\0', static_cast<size_t>(size)) != nullptr) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return nullptr;
    }
    Py_INCREF(utf8.object());
    return utf8.object();
}

bool isText(PyObject* object)
{
    return PyUnicode_Check(object) || PyBytes_Check(object);
}

/// True when `object` holds no text that cleanUtf8 refuses, looking one level into a sequence (a list of ids).
bool holdsOnlyCleanText(PyObject* object)
{
    if (isText(object))
        return !Shiboken::AutoDecRef(cleanUtf8(object)).isNull();
    if (!PySequence_Check(object))
        return true;
    const Py_ssize_t count = PySequence_Size(object);
    for (Py_ssize_t index = 0; index < count; ++index) {
        Shiboken::AutoDecRef item(PySequence_GetItem(object, index));
        if (item.isNull() || (isText(item.object()) && Shiboken::AutoDecRef(cleanUtf8(item.object())).isNull()))
            return false;
    }
    return count >= 0;
}

/// Sets the exception aside until the bound function returns, when the binding runtime raises it. The arguments after
/// this one are still converted, and a 64-bit number's conversion would take a pending exception for its own
/// overflow and replace it.
void refuseArgument()
{
    Shiboken::Errors::storeErrorOrPrint();
}

void cleanTextToStdString(PyObject* pyIn, void* cppOut)
{
    auto& out = *static_cast<std::string*>(cppOut);
    out.clear();
    Shiboken::AutoDecRef utf8(cleanUtf8(pyIn));
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!utf8.isNull() && PyBytes_AsStringAndSize(utf8.object(), &data, &size) == 0)
        out.assign(data, static_cast<size_t>(size));
    else
        refuseArgument();
}

PythonToCppFunc isTextForStdString(PyObject* pyIn)
{
    return isText(pyIn) ? cleanTextToStdString : nullptr;
}

/// Stands in for one of Qt Core's converters: checks the text first, then converts as Qt's own would. One
/// instantiation per converter, since a conversion function carries no state of its own.
template <int Index>
struct CheckedConverter {
    static inline SbkConverter* original = nullptr;

    static PyObject* toPython(const void* cppIn) { return Shiboken::Conversions::copyToPython(original, cppIn); }

    static void toCpp(PyObject* pyIn, void* cppOut)
    {
        if (holdsOnlyCleanText(pyIn))
            Shiboken::Conversions::isPythonToCppConvertible(original, pyIn)(pyIn, cppOut);
        else
            refuseArgument();
    }

    static PythonToCppFunc isConvertible(PyObject* pyIn)
    {
        return Shiboken::Conversions::isPythonToCppConvertible(original, pyIn) != nullptr ? toCpp : nullptr;
    }

    static void standIn(std::vector<SbkConverter*>& converters)
    {
        original = converters[Index];
        auto* checked =
            Shiboken::Conversions::createConverter(Shiboken::Conversions::getPythonTypeObject(original), toPython);
        Shiboken::Conversions::addPythonToCppValueConversion(checked, toCpp, isConvertible);
        converters[Index] = checked;
    }
};

} // namespace

void checkTextArguments(SbkConverter**& qtCoreConverters)
{
    // The conversion to std::string belongs to the binding runtime and is shared by every module in the process. Ours
    // goes first and takes all text; it differs from the one behind it only where that one crashes or truncates.
    Shiboken::Conversions::prependPythonToCppValueConversion(
        Shiboken::Conversions::PrimitiveTypeConverter<std::string>(), cleanTextToStdString, isTextForStdString);

    // Qt Core's converters are Qt's, and a NUL is a fair character in a QString elsewhere: only our copy checks.
    static std::vector<SbkConverter*> converters(qtCoreConverters, qtCoreConverters + SBK_QtCore_CONVERTERS_IDX_COUNT);
    CheckedConverter<SBK_QString_IDX>::standIn(converters);
    CheckedConverter<SBK_QStringList_IDX>::standIn(converters);
    qtCoreConverters = converters.data();
}

} // namespace rerovo_vuz

#include "thread_slots.h"

#include <autodecref.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <string>

namespace rerovo_vuz {
namespace {

constexpr const char* kGuardModule = "rerovo_vuz._thread_slots";

/// `call_reporting(slot, *arguments)`: calls the slot, and reports what it raises as Python reports an exception
/// that it cannot raise, naming the slot. Python has no way of its own to do that from Python code.
PyObject* callReporting(PyObject*, PyObject* arguments)
{
    const Py_ssize_t count = PyTuple_Size(arguments);
    if (count < 1) {
        PyErr_SetString(PyExc_TypeError, "call_reporting needs the slot to call");
        return nullptr;
    }
    PyObject* slot = PyTuple_GetItem(arguments, 0);
    Shiboken::AutoDecRef slotArguments(PyTuple_GetSlice(arguments, 1, count));
    if (slotArguments.isNull())
        return nullptr;
    Shiboken::AutoDecRef result(PyObject_Call(slot, slotArguments.object(), nullptr));
    if (result.isNull())
        PyErr_WriteUnraisable(slot);
    Py_RETURN_NONE;
}

/// A definition that `bound` makes functions from, with the name that it points at.
struct BoundDefinition {
    std::string name;
    PyMethodDef definition{};
};

/// A function object points at its definition for as long as it lives, so they are never freed; there is one for
/// each function that is bound, `connect` and `disconnect`. A deque keeps them where they are as it grows. Only
/// touched with the interpreter lock held.
std::deque<BoundDefinition>& boundDefinitions()
{
    static auto* definitions = new std::deque<BoundDefinition>;
    return *definitions;
}

/// `bound(function, self)`: the built-in `function` (as a class holds it) bound to `self`, as the object itself gives
/// it when `connect` or `disconnect` is looked up on it and it has none of its own. The guard keeps its own in the
/// object's dictionary, so it cannot hold the object's one there without holding the object; it makes one at each call.
PyObject* bound(PyObject*, PyObject* arguments)
{
    PyObject* function = nullptr;
    PyObject* self = nullptr;
    if (PyArg_ParseTuple(arguments, "OO:bound", &function, &self) == 0)
        return nullptr;
    if (PyCFunction_Check(function) == 0) {
        PyErr_SetString(PyExc_TypeError, "bound needs a built-in function");
        return nullptr;
    }
    const PyCFunction call = PyCFunction_GetFunction(function);
    const int flags = PyCFunction_GetFlags(function) & ~(METH_STATIC | METH_CLASS);
    auto& definitions = boundDefinitions();
    auto known = std::find_if(definitions.begin(), definitions.end(), [&](const BoundDefinition& known) {
        return known.definition.ml_meth == call && known.definition.ml_flags == flags;
    });
    if (known == definitions.end()) {
        Shiboken::AutoDecRef name(PyObject_GetAttrString(function, "__name__"));
        Shiboken::AutoDecRef encoded(name.isNull() ? nullptr : PyUnicode_AsUTF8String(name.object()));
        const char* text = encoded.isNull() ? nullptr : PyBytes_AsString(encoded.object());
        if (text == nullptr)
            return nullptr;
        BoundDefinition& made = definitions.emplace_back();
        made.name = text;
        made.definition = PyMethodDef{made.name.c_str(), call, flags, nullptr};
        known = std::prev(definitions.end());
    }
    return PyCFunction_NewEx(&known->definition, self, nullptr);
}

PyMethodDef callReportingDefinition{"call_reporting", callReporting, METH_VARARGS, nullptr};
PyMethodDef boundDefinition{"bound", bound, METH_VARARGS, nullptr};

bool setFunction(PyObject* module, PyMethodDef* definition)
{
    Shiboken::AutoDecRef function(PyCFunction_New(definition, nullptr));
    return !function.isNull() && PyObject_SetAttrString(module, definition->ml_name, function.object()) == 0;
}

} // namespace

void installThreadSlotGuard()
{
    Shiboken::AutoDecRef module(PyImport_ImportModule(kGuardModule));
    if (module.isNull() || !setFunction(module.object(), &callReportingDefinition)
        || !setFunction(module.object(), &boundDefinition))
        PyErr_Print(); // The module still loads; only the slots go unguarded.
}

} // namespace rerovo_vuz

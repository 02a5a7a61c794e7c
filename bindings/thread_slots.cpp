#include "thread_slots.h"

#include <autodecref.h>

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

PyMethodDef callReportingDefinition{"call_reporting", callReporting, METH_VARARGS, nullptr};

} // namespace

void installThreadSlotGuard()
{
    Shiboken::AutoDecRef module(PyImport_ImportModule(kGuardModule));
    Shiboken::AutoDecRef call(module.isNull() ? nullptr : PyCFunction_New(&callReportingDefinition, nullptr));
    if (call.isNull() || PyObject_SetAttrString(module.object(), "call_reporting", call.object()) != 0)
        PyErr_Print(); // The module still loads; only the slots go unguarded.
}

} // namespace rerovo_vuz

// Placeholder entry point; replaced by the module tree.
#include <Python.h>
static PyModuleDef def = {PyModuleDef_HEAD_INIT, "morva", "", 0, nullptr};
PyMODINIT_FUNC PyInit_morva() { return PyModuleDef_Init(&def); }

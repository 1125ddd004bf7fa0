// The shared library's own translation unit; the converter core and the
// Nodrel client come in whole from their static libraries.

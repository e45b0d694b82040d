/* Marks the functions that the shared library exports. Everything else in
 * the library is built with hidden visibility, and a linker version script
 * lists the same names, so a symbol is public only when it carries this
 * macro and appears in the script. */
#ifndef QUILLMARK_EXPORT_H
#define QUILLMARK_EXPORT_H

#if defined(__GNUC__)
#define QM_EXPORT __attribute__((visibility("default")))
#define QM_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define QM_EXPORT
#define QM_PRINTF_LIKE(fmt, first)
#endif

#endif

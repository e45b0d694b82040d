/* The plug-in entry point. A plug-in library defines
 * quillmark_register_events; a host calls it once per iterator, after
 * creating the iterator and before its first advance, with the iterator's
 * self and the string that its iterator_type returns. The plug-in registers
 * its descriptors when it knows that type and does nothing otherwise.
 *
 * A host that links the plug-in calls the function directly; one that loads
 * it with dlopen looks up QM_REGISTER_EVENTS_SYMBOL and casts the result to
 * RegisterEventsFn_t. */
#ifndef QUILLMARK_PLUGIN_H
#define QUILLMARK_PLUGIN_H

#include "quillmark/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The entry point's name in the plug-in's dynamic symbol table. */
#define QM_REGISTER_EVENTS_SYMBOL "quillmark_register_events"

typedef void (*RegisterEventsFn_t)(void* iter, const char* iter_type);

QM_EXPORT void quillmark_register_events(void* iter, const char* iter_type);

#ifdef __cplusplus
}
#endif

#endif

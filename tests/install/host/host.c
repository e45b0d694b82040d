/* A tiny host built against the installed library: one id record and one
 * occurrence of "/castrelay/audio_flush", decoded and rendered through a
 * printf stream. */
#include <quillmark/buffer/iterator.h>
#include <quillmark/logger.h>
#include <quillmark/plugin.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* session_id 7, until_us -5 */
static const uint8_t kPayload[12] = {7, 0, 0, 0, 0xfb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

/* Counts the calls to source_next: 1 is the id record, 2 the occurrence, and anything else is no
   item. */
typedef struct {
    int item;
} Source;

/* Increments before comparing, so from 0 the calls see 1, 2 and 3, and the third reports the end. */
static bool source_next(void* self) { return ++((Source*)self)->item <= 2; }

/* Answers only while item is 1; the data getter answers only at 2, so no item is both kinds. Both
   use id 3, which ties the occurrence to its name. */
static bool source_get_id(void* self, EventId_t* id) {
    if (((Source*)self)->item != 1) return false;
    id->id = 3;
    id->name = "/castrelay/audio_flush";
    id->name_size = strlen(id->name);
    return true;
}

static bool source_get_data(void* self, EventData_t* data) {
    if (((Source*)self)->item != 2) return false;
    data->id = 3;
    data->timestamp = 123;
    data->data = kPayload;
    data->size = sizeof kPayload;
    return true;
}

static void source_free(void* self) { (void)self; }

static void* heap_allocate(void* self, size_t size) {
    (void)self;
    /* malloc(0) may return NULL, which would look like a failed allocation, so at least one byte
       is requested. */
    return malloc(size ? size : 1);
}
static void heap_deallocate(void* self, void* p) {
    (void)self;
    free(p);
}
static void heap_cleanup(void* self) { (void)self; }

static void out_write(void* self, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vfprintf((FILE*)self, format, ap);
    va_end(ap);
}
static const char* out_error(void* self) {
    (void)self;
    return "";
}
static void out_free(void* self) { (void)self; }

int main(void) {
    Source state = {0};
    IBufferDataSource_t ds = {&state, source_next, source_get_id, source_get_data, source_free};
    Allocator_t heap = {NULL, heap_allocate, heap_deallocate, heap_cleanup};
    OutputStream_t out = {stdout, out_write, out_error, out_free};

    EventIterator_t it;
    qm_buffer_iterator_create(&ds, &it);
    if (it.self == NULL) return 1;
    /* Needs a live iterator, as the type handle is taken from it, hence the NULL check first. */
    quillmark_register_events(it.self, it.iterator_type(it.self));
    int events = 0;
    while (it.advance(it.self)) {
        const ConsumerTraceEvent_t* event = it.event(it.self);
        printf("%s %llu ", it.event_name(it.self), (unsigned long long)it.event_timestamp(it.self));
        /* An absent event and a failed decode both end up as NULL here and exit with 2. */
        void* record = event ? event->get_data(it.self, &heap) : NULL;
        if (record == NULL) return 2;
        event->to_json(record, &out);
        event->free_data(record, &heap);
        printf("\n");
        ++events;
    }
    it.free(it.self);
    /* The id record is not an event, so exactly one is expected. Exit code 1 means no iterator, 3
       a wrong count. */
    return events == 1 ? 0 : 3;
}

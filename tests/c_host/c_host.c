/* A host in plain C: an in-memory data source of two id records and three
 * occurrences, an iterator over it, and a walk that checks what it sees. */
#include <stdio.h>
#include <string.h>

#include "public_headers.h"

/* An id record uses id and name; an occurrence uses id, timestamp, payload and size. */
typedef struct {
    int kind; /* 0: id record, 1: occurrence */
    uint32_t id;
    const char* name;
    uint64_t timestamp;
    uint8_t payload[4];
    size_t size;
} Item;

/* Covers the three outcomes of an advance: id 1 is announced and registered, id 2 is announced but
   not registered, and id 9 is never announced. */
static const Item kItems[] = {
    {0, 1, "/castrelay/audio_flush", 0, {0}, 0},
    {1, 1, NULL, 100, {7, 0, 0, 0}, 4},
    {0, 2, "/castrelay/other", 0, {0}, 0},
    {1, 2, NULL, 200, {0}, 0},
    {1, 9, NULL, 300, {0}, 0},
};

typedef struct {
    size_t pos; /* 1-based index of the current item; 0 before the first */
    int frees;
} Source;

static bool source_next(void* self) {
    Source* s = (Source*)self;
    /* At the end pos stays at 5, so further calls keep returning false and pos - 1 remains a valid
       index. */
    if (s->pos >= sizeof kItems / sizeof kItems[0]) return false;
    ++s->pos;
    return true;
}

/* Call it only after source_next has returned true: with pos at 0 the index would lie before the
   array. False means that the item is of the other kind, and out is left as it was. */
static bool source_get_id(void* self, EventId_t* out) {
    const Item* item = &kItems[((Source*)self)->pos - 1];
    if (item->kind != 0) return false;
    out->id = item->id;
    out->name = item->name;
    /* Needs a name, which both id records in kItems have; the terminating null is not counted. */
    out->name_size = strlen(item->name);
    return true;
}

static bool source_get_data(void* self, EventData_t* out) {
    const Item* item = &kItems[((Source*)self)->pos - 1];
    if (item->kind != 1) return false;
    out->id = item->id;
    out->timestamp = item->timestamp;
    /* Points into the static table, so the payload outlives the iterator. */
    out->data = item->payload;
    out->size = item->size;
    return true;
}

static void source_free(void* self) { ((Source*)self)->frees++; }

static int s_logged = 0;
static void count_log(void* self, const LogEntry_t* entry) {
    (void)self;
    if (entry->severity == QM_LOG_ERROR && strcmp(entry->source.component, "buffer_iterator") == 0)
        ++s_logged;
}
/* The logger is a local of main, so there is nothing to release. */
static void no_free(void* self) { (void)self; }

static const ConsumerTraceEvent_t kFlush = {"/castrelay/audio_flush", NULL, NULL, NULL};

/* Returns 1 from the enclosing function, so it fits only where an int is returned. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                                \
        }                                                                            \
    } while (0)

int main(void) {
    ILogger_t logger = {NULL, count_log, no_free};
    /* Must come before the iterator is created, as an iterator keeps the logger of its creation. */
    qm_set_logger(&logger);

    Source state = {0, 0};
    IBufferDataSource_t ds = {&state, source_next, source_get_id, source_get_data, source_free};
    EventIterator_t it;
    qm_buffer_iterator_create(&ds, &it);
    CHECK(it.self != NULL);
    CHECK(strcmp(it.iterator_type(it.self), "buffer") == 0);
    /* Must come before the first advance, which reads the record for id 1 and looks up its
       descriptor. */
    qm_buffer_iterator_register_event(it.self, &kFlush);

    CHECK(it.advance(it.self));
    CHECK(it.event(it.self) == &kFlush);
    CHECK(it.event_timestamp(it.self) == 100);
    const void* data = NULL;
    size_t size = 0;
    qm_buffer_iterator_get_raw_data(it.self, &data, &size);
    CHECK(size == 4 && ((const uint8_t*)data)[0] == 7);

    CHECK(it.advance(it.self));
    CHECK(it.event(it.self) == NULL);
    CHECK(strcmp(it.event_name(it.self), "/castrelay/other") == 0);

    CHECK(it.advance(it.self));
    CHECK(it.event_name(it.self) == NULL);
    CHECK(s_logged == 1);

    CHECK(!it.advance(it.self));
    it.free(it.self);
    CHECK(state.frees == 1);
    qm_set_logger(NULL);
    puts("c host: ok");
    return 0;
}

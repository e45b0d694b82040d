#include "quillmark/buffer/iterator.h"

#include <cstring>

#include "heap.h"
#include "quillmark/id_map.h"
#include "quillmark/logger.h"
#include "rax.h"

namespace {

constexpr const char* kComponent = "buffer_iterator";
constexpr uint32_t kInitialIds = 64;

#define ITER_LOG_ERROR(iter, ...) \
    qm_do_log((iter)->logger, QM_LOG_ERROR, kComponent, __FILE__, __func__, __LINE__, __VA_ARGS__)

struct Iter_t {
    IBufferDataSource_t data_source;
    ILogger_t* logger;
    rax* name_to_event;
    IdMap_t id_to_event;
    IdMap_t id_to_event_name;
    const uint8_t* current_data;
    size_t current_data_size;
    const ConsumerTraceEvent_t* current_event;
    const char* current_event_name;
    uint64_t current_event_timestamp;
};

Iter_t* as_iter(void* self) { return static_cast<Iter_t*>(self); }

// Both maps hold one pointer per id.
const void* read_ptr(const IdMap_t* map, uint32_t id) {
    const void* entry = qm_id_map_read(map, id);
    if (entry == nullptr) return nullptr;
    const void* value = nullptr;
    std::memcpy(&value, entry, sizeof value);
    return value;
}

// Stores value for id, growing the map; false when it cannot grow.
bool write_ptr(IdMap_t* map, uint32_t id, const void* value) {
    void* entry = qm_id_map_write(map, id);
    if (entry == nullptr) return false;
    std::memcpy(entry, &value, sizeof value);
    return true;
}

const ConsumerTraceEvent_t* find_event(Iter_t* iter, const char* name) {
    void* found = raxFind(iter->name_to_event, reinterpret_cast<unsigned char*>(const_cast<char*>(name)),
                          std::strlen(name));
    return found == raxNotFound ? nullptr : static_cast<const ConsumerTraceEvent_t*>(found);
}

const char* buffer_iterator_type(void* /*self*/) { return "buffer"; }

const ConsumerTraceEvent_t* buffer_find_event_by_name(void* self, const char* name) {
    if (name == nullptr) return nullptr;
    return find_event(as_iter(self), name);
}

void clear_current_event(Iter_t* iter) {
    iter->current_data = nullptr;
    iter->current_data_size = 0;
    iter->current_event = nullptr;
    iter->current_event_name = nullptr;
    iter->current_event_timestamp = 0;
}

// Log entries name buffer_advance as their function, so its steps stay in
// its body.
bool buffer_advance(void* self) {
    Iter_t* iter = as_iter(self);
    IBufferDataSource_t& source = iter->data_source;
    while (source.next(source.self)) {
        clear_current_event(iter);

        EventData_t data{};
        if (source.get_data(source.self, &data)) {
            iter->current_data = data.data;
            iter->current_data_size = data.size;
            iter->current_event_timestamp = data.timestamp;
            iter->current_event =
                static_cast<const ConsumerTraceEvent_t*>(read_ptr(&iter->id_to_event, data.id));
            iter->current_event_name =
                iter->current_event != nullptr
                    ? iter->current_event->name
                    : static_cast<const char*>(read_ptr(&iter->id_to_event_name, data.id));
            if (iter->current_event_name == nullptr) {
                ITER_LOG_ERROR(iter, "got data for an event with an unknown id: %u", data.id);
            }
            return true;
        }

        EventId_t record{};
        if (!source.get_id(source.self, &record)) continue;  // neither kind: passed over
        // Bad data from the source: with no name there is nothing to bind the
        // id to, so the record is passed over like any other unusable item.
        if (record.name == nullptr) continue;

        const char* announced = static_cast<const char*>(read_ptr(&iter->id_to_event_name, record.id));
        if (announced != nullptr) {
            ITER_LOG_ERROR(iter,
                           "got event id %u for the '%s' event, but the id was already assigned to '%s'",
                           record.id, record.name, announced);
        }
        // A map that cannot grow stays as it was, so the id finds no new
        // binding in it; the next item is read all the same.
        if (!write_ptr(&iter->id_to_event_name, record.id, record.name) ||
            !write_ptr(&iter->id_to_event, record.id, find_event(iter, record.name))) {
            ITER_LOG_ERROR(iter,
                           "out of memory binding event id %u to the '%s' event; its data stays unbound",
                           record.id, record.name);
        }
    }
    return false;
}

const char* buffer_event_name(void* self) { return as_iter(self)->current_event_name; }

uint64_t buffer_event_timestamp(void* self) { return as_iter(self)->current_event_timestamp; }

const ConsumerTraceEvent_t* buffer_event(void* self) { return as_iter(self)->current_event; }

void release(Iter_t* iter) {
    if (iter->name_to_event != nullptr) raxFree(iter->name_to_event);
    qm_id_map_cleanup(&iter->id_to_event);
    qm_id_map_cleanup(&iter->id_to_event_name);
    qm::heap::free(iter);
}

void buffer_free(void* self) {
    Iter_t* iter = as_iter(self);
    iter->data_source.free(iter->data_source.self);
    release(iter);
}

// The iterator handed out when creation runs out of memory: it has no items,
// registers nothing and owns nothing.
const char* inert_iterator_type(void* /*self*/) { return ""; }
const ConsumerTraceEvent_t* inert_find_event_by_name(void* /*self*/, const char* /*name*/) { return nullptr; }
bool inert_advance(void* /*self*/) { return false; }
const char* inert_event_name(void* /*self*/) { return nullptr; }
uint64_t inert_event_timestamp(void* /*self*/) { return 0; }
const ConsumerTraceEvent_t* inert_event(void* /*self*/) { return nullptr; }
void inert_free(void* /*self*/) {}

}  // namespace

extern "C" {

void qm_buffer_iterator_create(const IBufferDataSource_t* ds, EventIterator_t* output) {
    auto* iter = static_cast<Iter_t*>(qm::heap::calloc(1, sizeof(Iter_t)));
    bool ready = iter != nullptr;
    if (ready) {
        iter->data_source = *ds;
        iter->logger = qm_get_logger();
        iter->name_to_event = raxNew();
        ready = iter->name_to_event != nullptr &&
                qm_id_map_init(&iter->id_to_event, sizeof(void*), kInitialIds) &&
                qm_id_map_init(&iter->id_to_event_name, sizeof(void*), kInitialIds);
    }
    if (!ready) {
        if (iter != nullptr) release(iter);
        ds->free(ds->self);
        *output = EventIterator_t{nullptr,       inert_iterator_type, inert_find_event_by_name,
                                  inert_advance, inert_event_name,    inert_event_timestamp,
                                  inert_event,   inert_free};
        return;
    }
    *output = EventIterator_t{iter,           buffer_iterator_type, buffer_find_event_by_name,
                              buffer_advance, buffer_event_name,    buffer_event_timestamp,
                              buffer_event,   buffer_free};
}

void qm_buffer_iterator_register_event(void* self, const ConsumerTraceEvent_t* event) {
    Iter_t* iter = as_iter(self);
    if (iter == nullptr) return;
    // Without a name there is no key to file the descriptor under.
    if (event == nullptr || event->name == nullptr) return;
    void* previous = nullptr;
    auto* key = reinterpret_cast<unsigned char*>(const_cast<char*>(event->name));
    // A tree that cannot grow leaves the name unregistered, without a log entry.
    raxInsert(iter->name_to_event, key, std::strlen(event->name), const_cast<ConsumerTraceEvent_t*>(event),
              &previous);
    if (previous != nullptr) {
        ITER_LOG_ERROR(iter, "attempting to register event '%s' with data %p, previously registered with %p",
                       event->name, static_cast<const void*>(event), previous);
    }
}

void qm_buffer_iterator_get_raw_data(void* self, const void** data, size_t* size) {
    const Iter_t* iter = as_iter(self);
    if (data != nullptr) *data = iter != nullptr ? iter->current_data : nullptr;
    if (size != nullptr) *size = iter != nullptr ? iter->current_data_size : 0;
}

}  // extern "C"

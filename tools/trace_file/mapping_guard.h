// Keeps a file mapping from killing the process when the file shrinks under
// it. Reading a mapped page that lies past the file's new end raises SIGBUS;
// for a guarded mapping a handler then puts zero-filled pages in place of
// the lost ones, from the faulting page to the mapping's end, and marks the
// mapping, so that the read goes on (and sees zeros) and the reader learns
// afterwards that its bytes can no longer be trusted. Faults outside every
// guarded mapping go to whatever handled SIGBUS before.
//
// The zeros may reach a decoder before the mark is read, so a reader must
// treat everything read after a fault as lost: it reports a read error and
// its caller discards the output.
#pragma once

#include <cstddef>

namespace qm::trace {

// Guards [begin, begin + size), begin page-aligned as mmap gives it. Returns
// a handle, or -1 when every slot is taken (the mapping is then unguarded).
int guard_mapping(const void* begin, size_t size);

// Ends the guard, before the mapping goes.
void unguard_mapping(int handle);

// True once a read past the file's end was caught in the mapping.
bool mapping_faulted(int handle);

}  // namespace qm::trace

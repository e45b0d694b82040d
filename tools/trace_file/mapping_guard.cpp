#include "trace_file/mapping_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qm::trace {

namespace {

constexpr int kSlots = 8;

// Lock-free atomics only: the handler reads them.
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};  // page-rounded; 0: not guarding yet or any more
    std::atomic<bool> faulted{false};
};
Slot s_slots[kSlots];
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct sigaction s_previous;
uintptr_t s_page_size = 4096;

void on_sigbus(int signal_number, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : s_slots) {
        const uintptr_t begin = slot.begin.load();
        const uintptr_t end = slot.end.load();
        if (end == 0 || address < begin || address >= end) continue;
        const uintptr_t page = address & ~(s_page_size - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED) break;
        slot.faulted.store(true);
        return;  // the read runs again, on zeros
    }
    // Not ours: as if this handler had never been installed.
    if (s_previous.sa_flags & SA_SIGINFO) {
        s_previous.sa_sigaction(signal_number, info, context);
        return;
    }
    if (s_previous.sa_handler == SIG_IGN || s_previous.sa_handler == SIG_DFL) {
        ::sigaction(SIGBUS, &s_previous, nullptr);
        return;  // the fault repeats and meets the earlier disposition
    }
    s_previous.sa_handler(signal_number);
}

void install_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        s_page_size = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = on_sigbus;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &s_previous);
    });
}

}  // namespace

int guard_mapping(const void* begin, size_t size) {
    if (begin == nullptr || size == 0) return -1;
    install_once();
    const auto first = reinterpret_cast<uintptr_t>(begin);
    const uintptr_t end = first + ((size + s_page_size - 1) & ~(s_page_size - 1));
    for (int i = 0; i < kSlots; ++i) {
        if (s_slots[i].taken.exchange(true)) continue;
        // end last: the handler looks at a slot only once it is set.
        s_slots[i].faulted.store(false);
        s_slots[i].begin.store(first);
        s_slots[i].end.store(end);
        return i;
    }
    return -1;
}

void unguard_mapping(int handle) {
    if (handle < 0 || handle >= kSlots) return;
    s_slots[handle].end.store(0);
    s_slots[handle].taken.store(false);
}

bool mapping_faulted(int handle) { return handle >= 0 && handle < kSlots && s_slots[handle].faulted.load(); }

}  // namespace qm::trace

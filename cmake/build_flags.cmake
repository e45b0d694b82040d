# Hardening of everything built here, and the flags that sanitizer and fuzz
# builds need. Included once from the top-level CMakeLists.txt, before any
# target is defined.
include(CheckCSourceCompiles)
include(CheckPIESupported)

# Executables are position independent (linked with -pie).
check_pie_supported()

set(QM_SANITIZED OFF)
if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=")
    set(QM_SANITIZED ON)
endif()

# Stack canaries in functions with arrays or address-taken locals, and probes
# that keep a large frame from jumping over the guard page.
add_compile_options(-fstack-protector-strong -fstack-clash-protection)
# Full RELRO: relocations are resolved at load time and their table is then
# read-only.
add_link_options(-Wl,-z,relro -Wl,-z,now)

# Buffer-overflow checks in the C library's string and formatting functions
# need optimisation; level 3 also covers sizes known only at run time. The
# sanitizers check the same calls themselves and see them better unfortified.
if(NOT QM_SANITIZED)
    set(CMAKE_REQUIRED_FLAGS "-O2 -D_FORTIFY_SOURCE=3")
    check_c_source_compiles("
        #include <stdio.h>
        #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
        #error no level 3
        #endif
        int main(void) { return 0; }" QM_HAVE_FORTIFY_3)
    unset(CMAKE_REQUIRED_FLAGS)
    if(QM_HAVE_FORTIFY_3)
        set(qm_fortify -D_FORTIFY_SOURCE=3)
    else()
        set(qm_fortify -D_FORTIFY_SOURCE=2)
    endif()
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
                        $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${qm_fortify}>)
endif()

# One section per function and object, so that the linker drops what nothing
# calls (the tree's dumps and random walk, say) and the libraries those needed.
# The GNU linker settles --as-needed before it collects the unused sections,
# so a library that only dropped code still shows up as NEEDED; lld settles it
# after, and is used for the shared library when the compiler can drive it.
add_compile_options(-ffunction-sections -fdata-sections)
set(QM_LIBRARY_LINK_OPTIONS -Wl,--gc-sections -Wl,--as-needed)
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld QM_HAVE_LLD)
if(QM_HAVE_LLD)
    list(APPEND QM_LIBRARY_LINK_OPTIONS -fuse-ld=lld)
endif()

# Every symbol of the shared library must resolve at link time. clang links a
# sanitizer's run time only into executables, so its sanitized shared library
# leaves those symbols to the executable that loads it.
if(NOT (QM_SANITIZED AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    list(APPEND QM_LIBRARY_LINK_OPTIONS -Wl,--no-undefined)
endif()

# A libFuzzer build instruments all code for coverage; only the fuzz targets
# link the fuzzer's driver (fuzz/CMakeLists.txt).
option(QM_LIBFUZZER "Link the fuzz targets with libFuzzer (clang only)" OFF)
if(QM_LIBFUZZER)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

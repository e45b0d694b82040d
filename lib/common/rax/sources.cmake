# qm_add_rax_sources(<target>): builds the radix tree's sources into <target>,
# with the runtime's internal headers they need. The library's runtime, its
# build on the tests' failing heap and the tree's small-node test build all
# take the tree from here.
function(qm_add_rax_sources target)
    set(files
        rax.cpp
        rax_node.cpp
        rax_stack.cpp
        rax_insert.cpp
        rax_remove_child.cpp
        rax_remove.cpp
        rax_iterator.cpp
        rax_seek.cpp
        rax_random_walk.cpp
        rax_compare.cpp
        rax_show.cpp)
    list(TRANSFORM files PREPEND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/)
    target_sources(${target} PRIVATE ${files})
    target_link_libraries(${target} PRIVATE quillmark_internal_headers)
endfunction()

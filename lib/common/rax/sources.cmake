set(QM_RAX_SOURCES
    common/rax/rax.cpp
    common/rax/rax_node.cpp
    common/rax/rax_stack.cpp
    common/rax/rax_insert.cpp
    common/rax/rax_remove_child.cpp)

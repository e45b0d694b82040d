# qm_generate_from_table(<target> <generator> <output directory>
#                        OUTPUTS <file>... [COMMENT <text>]): runs a generator
# on the tracepoint table at build time and adds what it writes to <target>'s
# sources. Each generator imports the table's parser and the generators'
# toolkit (codegen.py) from tracepoints/. Editing the table, either module or
# the generator runs it again; it rewrites only the files whose text changes,
# and a stamp file tells the build that it ran, so that what depends on an
# unchanged file is not rebuilt.
function(qm_generate_from_table target generator out_dir)
    cmake_parse_arguments(ARG "" "COMMENT" "OUTPUTS" ${ARGN})
    set(outputs ${ARG_OUTPUTS})
    list(TRANSFORM outputs PREPEND ${out_dir}/)
    get_filename_component(name ${generator} NAME_WE)
    set(stamp ${out_dir}/${name}.stamp)
    set(here ${PROJECT_SOURCE_DIR}/tracepoints)
    add_custom_command(
        OUTPUT ${stamp}
        BYPRODUCTS ${outputs}
        COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${here}
                ${Python3_EXECUTABLE} -B ${generator} ${here}/castrelay.table ${out_dir}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${here}/castrelay.table ${here}/event_table.py ${here}/codegen.py ${generator}
        COMMENT "${ARG_COMMENT}"
        VERBATIM)
    target_sources(${target} PRIVATE ${outputs} ${stamp})
endfunction()


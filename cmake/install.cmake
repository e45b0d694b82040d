# Installs the library, its public headers, a CMake package config and a
# pkg-config file, so that a host can find_package(QuillmarkCastrelay) or use
# pkg-config quillmark-castrelay. Both stay valid when the tree is installed
# under another prefix (cmake --install --prefix).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QM_PACKAGE_NAME QuillmarkCastrelay)
set(QM_PKGCONFIG_NAME quillmark-castrelay)
set(QM_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${QM_PACKAGE_NAME})

target_include_directories(${QM_LIBRARY_NAME} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS ${QM_LIBRARY_NAME} EXPORT ${QM_PACKAGE_NAME}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The timeline description stays beside the plug-in, where qm-json finds it.
install(FILES ${QM_TIMELINE_JSON} DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The bounded payload reader serves the library's own decoders and is not
# exported, so its header stays behind.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/lib/common/include/quillmark
                  ${PROJECT_SOURCE_DIR}/lib/buffer/include/quillmark
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h"
    PATTERN "buffer_reader.h" EXCLUDE)

install(EXPORT ${QM_PACKAGE_NAME}Targets
    NAMESPACE ${QM_PACKAGE_NAME}::
    DESTINATION ${QM_CMAKE_INSTALL_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuillmarkCastrelayConfig.cmake.in
    ${PROJECT_BINARY_DIR}/${QM_PACKAGE_NAME}Config.cmake
    INSTALL_DESTINATION ${QM_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${QM_PACKAGE_NAME}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/${QM_PACKAGE_NAME}Config.cmake
              ${PROJECT_BINARY_DIR}/${QM_PACKAGE_NAME}ConfigVersion.cmake
    DESTINATION ${QM_CMAKE_INSTALL_DIR})

# The .pc file finds its prefix from its own place.
set(qm_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${qm_pc_dir})
    set(QM_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
    file(RELATIVE_PATH qm_pc_up /${qm_pc_dir} /)
    string(REGEX REPLACE "/$" "" qm_pc_up "${qm_pc_up}")
    set(QM_PC_PREFIX "\${pcfiledir}/${qm_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillmark-castrelay.pc.in
    ${PROJECT_BINARY_DIR}/${QM_PKGCONFIG_NAME}.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${QM_PKGCONFIG_NAME}.pc DESTINATION ${qm_pc_dir})

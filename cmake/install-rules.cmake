# What `cmake --install` puts where (GNUInstallDirs): the two programs, the
# language files beside them (found relative to the program), the desktop
# integration, the manual pages, the shares helper, the licence, and the engine and the registry
# as a CMake package for other programs. Nothing of the tests, benchmarks or
# the device simulator is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NASFINDER_APP_ID org.nasfinder.NasFinder)
set(_data ${PROJECT_SOURCE_DIR}/data)

if(TARGET nasfinder-cli)
    install(TARGETS nasfinder-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
endif()
# The helper that asks a box for its shares, found beside the front ends; it
# gets no capability (the maintainer script names only the front ends).
if(TARGET nasfinder-shares)
    install(TARGETS nasfinder-shares RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
endif()
if(TARGET nasfinder)
    install(TARGETS nasfinder RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
    install(DIRECTORY ${PROJECT_BINARY_DIR}/${NASFINDER_LANG_SUBDIR}/
            DESTINATION ${NASFINDER_LANG_SUBDIR} COMPONENT program)
    install(FILES ${_data}/${NASFINDER_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
    install(FILES ${_data}/${NASFINDER_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT program)
    install(FILES ${_data}/icons/${NASFINDER_APP_ID}.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
    foreach(size 48 128)
        install(FILES ${_data}/icons/${NASFINDER_APP_ID}-${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME ${NASFINDER_APP_ID}.png COMPONENT program)
    endforeach()
endif()

# Manual pages and the changelog, compressed as Debian wants them (gzip -9n:
# no name, no time stamp, so the package is reproducible).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_compressed)
foreach(source man/nasfinder.1 man/nasfinder-cli.1 man/nasfinder-shares.1 changelog)
    get_filename_component(_name ${source} NAME)
    set(_out ${PROJECT_BINARY_DIR}/compressed/${_name}.gz)
    add_custom_command(OUTPUT ${_out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
        COMMAND ${GZIP_PROGRAM} -9n -c ${_data}/${source} > ${_out}
        DEPENDS ${_data}/${source} VERBATIM)
    list(APPEND _compressed ${_out})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${_compressed})
if(TARGET nasfinder)
    install(FILES ${PROJECT_BINARY_DIR}/compressed/nasfinder.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
endif()
install(FILES ${PROJECT_BINARY_DIR}/compressed/nasfinder-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
if(TARGET nasfinder-shares)
    install(FILES ${PROJECT_BINARY_DIR}/compressed/nasfinder-shares.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
endif()
# Every package carries its own copyright file and changelog (Debian policy).
foreach(_component program dev)
    set(_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/nasfinder)
    if(_component STREQUAL dev)
        set(_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/nasfinder-dev)
    endif()
    install(FILES ${PROJECT_BINARY_DIR}/compressed/changelog.gz
            DESTINATION ${_docdir} COMPONENT ${_component})
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
            DESTINATION ${_docdir} RENAME copyright COMPONENT ${_component})
endforeach()

# The engine and the registry for other C++ programs:
#   find_package(SearchDeviceLib 1.0 REQUIRED)
#   target_link_libraries(app PRIVATE SearchDeviceLib::searchlib)
# (component "dev": the package nasfinder-dev)
install(TARGETS netcommon SearchDeviceLib searchlib EXPORT SearchDeviceLibTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
set(_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/SearchDeviceLib)
install(EXPORT SearchDeviceLibTargets NAMESPACE SearchDeviceLib::
        DESTINATION ${_cmakedir} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/SearchDeviceLibConfig.cmake.in
    ${PROJECT_BINARY_DIR}/SearchDeviceLibConfig.cmake INSTALL_DESTINATION ${_cmakedir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SearchDeviceLibConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/SearchDeviceLibConfig.cmake
              ${PROJECT_BINARY_DIR}/SearchDeviceLibConfigVersion.cmake
        DESTINATION ${_cmakedir} COMPONENT dev)

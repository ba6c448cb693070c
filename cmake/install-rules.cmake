# Install layout: programs in bin/, language files in share/nasfinder/lang/
# (found relative to the program, as in the build tree).
include(GNUInstallDirs)
if(TARGET nasfinder-cli)
    install(TARGETS nasfinder-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET nasfinder)
    install(TARGETS nasfinder RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(DIRECTORY ${PROJECT_BINARY_DIR}/${NASFINDER_LANG_SUBDIR}/
            DESTINATION ${NASFINDER_LANG_SUBDIR})
endif()

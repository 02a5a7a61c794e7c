# Two components: `native` is the library for C++ callers, `python` is the package as a wheel holds it.

include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

# Names in OUT_HEADERS the given headers of src/ and all those that they include in turn.
function(with_included_headers out_headers)
    set(pending ${ARGN})
    while(pending)
        list(POP_FRONT pending header)
        if(NOT header IN_LIST headers)
            list(APPEND headers ${header})
            file(STRINGS ${PROJECT_SOURCE_DIR}/src/${header} included REGEX "^#include <rerovo_vuz/")
            list(TRANSFORM included REPLACE "#include <rerovo_vuz/(.*)>" "\\1")
            list(APPEND pending ${included})
        endif()
    endwhile()
    set(${out_headers} ${headers} PARENT_SCOPE)
endfunction()

with_included_headers(public_headers
    camera/camera.h
    frames/frame_mailbox.h
    manager/multi_video_stream_manager.h
    preview/d3d11_video_compositor_widget.h
    preview/d3d11_video_widget.h
    preview/video_compositor_widget.h
    preview/video_widget.h
    stream/video_stream.h)

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME native)
set(header_folder ${CMAKE_INSTALL_INCLUDEDIR}/rerovo_vuz)
set(package_config_folder ${CMAKE_INSTALL_LIBDIR}/cmake/rerovo_vuz)

install(TARGETS rerovo_vuz EXPORT rerovo_vuz INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(header IN LISTS public_headers)
    cmake_path(GET header PARENT_PATH folder)
    install(FILES src/${header} DESTINATION ${header_folder}/${folder})
endforeach()

install(EXPORT rerovo_vuz NAMESPACE rerovo_vuz:: FILE rerovo_vuz-targets.cmake DESTINATION ${package_config_folder})
write_basic_package_version_file(rerovo_vuz-config-version.cmake COMPATIBILITY SameMinorVersion)
install(FILES cmake/rerovo_vuz-config.cmake ${PROJECT_BINARY_DIR}/rerovo_vuz-config-version.cmake
    DESTINATION ${package_config_folder})

if(REROVO_VUZ_PYTHON)
    set(only_when_asked COMPONENT python EXCLUDE_FROM_ALL)
    set(extensions video_capture)
    if(TARGET simulation)
        list(APPEND extensions simulation)
    endif()
    set_target_properties(${extensions} PROPERTIES INSTALL_RPATH $ORIGIN)
    install(TARGETS ${extensions} LIBRARY DESTINATION rerovo_vuz ${only_when_asked})
    if(WIN32)
        install(TARGETS rerovo_vuz RUNTIME DESTINATION rerovo_vuz ${only_when_asked})
    else()
        # A wheel cannot hold links, and the extensions ask for the library by its versioned name alone.
        install(FILES $<TARGET_FILE:rerovo_vuz> DESTINATION rerovo_vuz RENAME $<TARGET_SONAME_FILE_NAME:rerovo_vuz>
            ${only_when_asked})
    endif()
    install(DIRECTORY ${PROJECT_BINARY_DIR}/python/rerovo_vuz DESTINATION . ${only_when_asked}
        PATTERN __pycache__ EXCLUDE
        REGEX "\\.(so|pyd)$" EXCLUDE)
endif()

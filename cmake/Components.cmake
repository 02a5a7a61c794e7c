# Public headers reach each other as users reach them, <rerovo_vuz/stream/video_stream.h>, so that a user's own
# base/export.h cannot stand in for ours. In the build tree that prefix is a link to src/.
set(REROVO_VUZ_BUILD_INCLUDE_FOLDER ${PROJECT_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${REROVO_VUZ_BUILD_INCLUDE_FOLDER})
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src ${REROVO_VUZ_BUILD_INCLUDE_FOLDER}/rerovo_vuz SYMBOLIC)

# rerovo_vuz_component(NAME [QT] [FILES file...] [FOLDERS folder...] [USES library...])
#
# Makes the static library rerovo_vuz::NAME from the sources in and below FOLDERS (default: the folder NAME). QT
# runs the meta-object compiler over it. The shared library is the sum of all components; the tests link the static
# ones, so that they reach what the shared library hides.
function(rerovo_vuz_component name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "QT" "" "FILES;FOLDERS;USES")
    if(NOT arg_FOLDERS)
        set(arg_FOLDERS ${name})
    endif()
    set(sources ${arg_FILES})
    foreach(folder IN LISTS arg_FOLDERS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${folder}/*.h ${folder}/*.cpp)
        list(APPEND sources ${found})
    endforeach()

    set(target rerovo_vuz_${name})
    add_library(${target} STATIC ${sources})
    add_library(rerovo_vuz::${name} ALIAS ${target})
    set_target_properties(${target} PROPERTIES AUTOMOC ${arg_QT})
    # Otherwise the meta-object compiler never hears of a header that the glob has newly found.
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${REROVO_VUZ_BUILD_INCLUDE_FOLDER})
    target_compile_definitions(${target} PUBLIC REROVO_VUZ_BUILDING)
    target_link_libraries(${target} PUBLIC ${arg_USES})
    set_property(GLOBAL APPEND PROPERTY REROVO_VUZ_COMPONENTS ${target})
endfunction()

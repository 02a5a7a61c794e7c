# The command that runs the binding generator, in OUT_COMMAND, followed by the options that every module shares.
function(binding_generator_command out_command)
    # The generator parses with libclang, which has to be told where its own headers are.
    get_target_property(libclang_folder Shiboken6::shiboken6 _shiboken_original_libclang_lib_dir)
    cmake_path(GET libclang_folder PARENT_PATH llvm_prefix)
    set(${out_command} ${CMAKE_COMMAND} -E env LLVM_INSTALL_DIR=${llvm_prefix}
        ${Python_EXECUTABLE} ${PROJECT_SOURCE_DIR}/bindings/generate.py $<TARGET_FILE:Shiboken6::shiboken6>
        --generator-set=shiboken --language-level=c++20 PARENT_SCOPE)
endfunction()

# Runs Shiboken over bindings.h and bindings.xml, and names the sources that it writes in OUT_SOURCES.
function(generate_bindings out_sources)
    set(header ${CMAKE_CURRENT_SOURCE_DIR}/bindings.h)
    set(typesystem ${CMAKE_CURRENT_SOURCE_DIR}/bindings.xml)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header} ${typesystem})

    set(output ${CMAKE_CURRENT_BINARY_DIR}/rerovo_vuz/video_capture)
    set(sources ${output}/video_capture_module_wrapper.cpp)
    file(STRINGS ${typesystem} types REGEX "<(object|value)-type ")
    foreach(type IN LISTS types)
        string(REGEX MATCH "name=\"([A-Za-z0-9]+)\"" unused ${type})
        string(TOLOWER ${CMAKE_MATCH_1} name)
        list(APPEND sources ${output}/${name}_wrapper.cpp)
    endforeach()

    file(STRINGS ${header} bound_headers REGEX "^#include \"")
    list(TRANSFORM bound_headers REPLACE "#include \"(.*)\"" "${PROJECT_SOURCE_DIR}/src/\\1")

    binding_generator_command(generator)
    add_custom_command(OUTPUT ${sources} BYPRODUCTS ${output}/rerovo_vuz_video_capture_python.h
        COMMAND ${generator} --enable-pyside-extensions --enable-parent-ctor-heuristic --avoid-protected-hack
            "-I$<JOIN:$<TARGET_PROPERTY:video_capture,INCLUDE_DIRECTORIES>,;-I>"
            -T${PYSIDE_TYPESYSTEMS} --output-directory=${CMAKE_CURRENT_BINARY_DIR} ${header} ${typesystem}
        DEPENDS ${header} ${typesystem} ${bound_headers} generate.py
        COMMENT "Generating the Python bindings"
        COMMAND_EXPAND_LISTS VERBATIM)
    set(${out_sources} ${sources} PARENT_SCOPE)
endfunction()

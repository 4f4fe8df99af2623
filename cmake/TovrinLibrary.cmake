# tovrin_add_library(NAME
#     [CORE files...]        pure sources: no socket, thread, clock of their own or view
#     [SOURCES files...]     the rest
#     [CORE_LINK targets...] what the core needs (PUBLIC)
#     [LINK targets...]      what the rest needs besides the core (PUBLIC)
#     [PRIVATE_LINK targets...])
#
# One folder of src/, one call. Makes
# - tovrin_NAME_core: CORE and the folder's log category com.ostrelle.tovrin.NAME, declared as
#   lcName in the generated NameLog.h (warnings and info on, debug off: docs/develop.md, Logs).
#   Fuzz targets and the tests of pure code link this alone;
# - tovrin_NAME: SOURCES on top of the core (an interface library when there are none).
# Both see src/ as their include root. In the fuzz build the cores get the fuzzers' instrumentation
# (TOVRIN_CORE_COMPILE_OPTIONS) and nothing else of src/ is built.
function(tovrin_add_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "CORE;SOURCES;CORE_LINK;LINK;PRIVATE_LINK")
    string(SUBSTRING ${name} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${name} 1 -1 rest)
    set(TOVRIN_LOG_NAME ${first}${rest})
    set(TOVRIN_LOG_CATEGORY com.ostrelle.tovrin.${name})

    set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/Log.h.in ${generated}/${name}/${TOVRIN_LOG_NAME}Log.h @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/Log.cpp.in ${generated}/${TOVRIN_LOG_NAME}Log.cpp @ONLY)

    set(core tovrin_${name}_core)
    add_library(${core} STATIC ${arg_CORE} ${generated}/${TOVRIN_LOG_NAME}Log.cpp)
    # "NameLog.h" from the folder itself, "name/NameLog.h" from elsewhere.
    target_include_directories(${core} PUBLIC
        ${CMAKE_CURRENT_SOURCE_DIR}/.. ${generated} ${generated}/${name})
    target_link_libraries(${core} PUBLIC Qt6::Core ${arg_CORE_LINK} PRIVATE tovrin_warnings)
    if(TOVRIN_CORE_COMPILE_OPTIONS)
        target_compile_options(${core} PUBLIC ${TOVRIN_CORE_COMPILE_OPTIONS})
    endif()

    if(arg_SOURCES)
        add_library(tovrin_${name} STATIC ${arg_SOURCES})
        target_link_libraries(tovrin_${name}
            PUBLIC ${core} ${arg_LINK} PRIVATE tovrin_warnings ${arg_PRIVATE_LINK})
    else()
        add_library(tovrin_${name} INTERFACE)
        target_link_libraries(tovrin_${name} INTERFACE ${core} ${arg_LINK})
    endif()
endfunction()

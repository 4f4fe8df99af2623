# Every target of the project links this; CI turns the warnings into errors.
set(TOVRIN_WARNING_OPTIONS
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
    $<$<BOOL:${TOVRIN_WERROR}>:-Werror>)

add_library(tovrin_warnings INTERFACE)
target_compile_options(tovrin_warnings INTERFACE ${TOVRIN_WARNING_OPTIONS})
target_compile_definitions(tovrin_warnings INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING QT_STRICT_ITERATORS QT_USE_QSTRINGBUILDER)

# For a target that also compiles generated code which does not build cleanly with our warnings
# (qmlcachegen's): the warnings go on the hand-written sources only.
function(tovrin_warnings_on_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${TOVRIN_WARNING_OPTIONS}")
endfunction()

# Writes OUTPUT, a C++ source with the hardware address blocks that the IEEE registry lists under
# the console maker's name (ieee-data's oui.csv, mam.csv and oui36.csv in REGISTRY), for
# HardwareAddress::fromConsoleMaker(). Run as: cmake -DREGISTRY=dir -DOUTPUT=file -P MakerPrefixes.cmake
# A block is the maker's when its organisation name starts with the maker's name, whatever the
# punctuation after it ("Nintendo Co.,Ltd", "Nintendo Co., Ltd."): the registry spells it both ways.
set(maker "Nintendo")
set(entries "")
set(count 0)
foreach(file_bits IN ITEMS "oui.csv;24" "mam.csv;28" "oui36.csv;36")
    list(GET file_bits 0 file)
    list(GET file_bits 1 bits)
    if(NOT EXISTS "${REGISTRY}/${file}")
        if(file STREQUAL "oui.csv")
            message(FATAL_ERROR "${REGISTRY}/oui.csv not found: install ieee-data (scripts/deps.sh)")
        endif()
        continue()
    endif()
    file(STRINGS "${REGISTRY}/${file}" lines REGEX "^MA-[LMS],[0-9A-Fa-f]+,\"?${maker}")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "^MA-[LMS],([0-9A-Fa-f]+)," _ "${line}")
        set(hex "${CMAKE_MATCH_1}")
        string(LENGTH "${hex}" digits)
        math(EXPR expected "${bits} / 4")
        if(NOT digits EQUAL expected)
            continue()
        endif()
        string(APPEND entries "    {0x${hex}ull, ${bits}},\n")
        math(EXPR count "${count} + 1")
    endforeach()
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "no block of ${maker} in ${REGISTRY}")
endif()
file(WRITE "${OUTPUT}.new"
"// Generated from the IEEE registry (ieee-data) by cmake/MakerPrefixes.cmake; do not edit.
#include \"console/HardwareAddress.h\"

namespace tovrin {

namespace {

constexpr HardwareAddress::Block blocks[] {
${entries}};

} // namespace

const std::span<const HardwareAddress::Block> HardwareAddress::consoleMakerBlocks {blocks};

} // namespace tovrin
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")

# libFuzzer needs clang; every pure core of src/ is compiled for coverage and under
# AddressSanitizer and UndefinedBehaviorSanitizer. A debug build keeps the Q_ASSERTs of Qt's
# inline code (bounds of views and slices); -O1 for speed.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "libFuzzer needs clang; configure with the fuzz preset")
endif()
set(tovrin_fuzz_sanitizers address,undefined)
set(TOVRIN_CORE_COMPILE_OPTIONS
    -O1 -fsanitize=fuzzer-no-link,${tovrin_fuzz_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)

# Prints every source the Apple build compiles, one "<group> <file>" line each, for
cmake_minimum_required(VERSION 3.25)
# scripts/macos-cross.sh: cmake -P cmake/AppleSources.cmake
# A group is a set of files compiled with the same include paths and definitions (those of
# its targets in the CMake files).
include(${CMAKE_CURRENT_LIST_DIR}/KelvoraSources.cmake)

kelvora_helper_sources(TRUE)
kelvora_glass_sources(TRUE)
kelvora_notifications_sources(TRUE)
kelvora_fuzz_targets(TRUE)

set(lines "")
macro(kelvora_emit group)
  foreach(file ${ARGN})
    string(APPEND lines "${group} ${file}\n")
  endforeach()
endmacro()

kelvora_emit(helper ${KELVORA_HELPER_LIBRARY} ${KELVORA_HELPER_MAIN})
kelvora_emit(tool ${KELVORA_HELPER_TOOL})
kelvora_emit(tests ${KELVORA_TEST_SUPPORT})
foreach(program ${KELVORA_TEST_PROGRAMS})
  kelvora_emit(tests ${KELVORA_TEST_SOURCES_${program}})
endforeach()
kelvora_emit(alloc ${KELVORA_ALLOC_COUNTER})
foreach(target ${KELVORA_FUZZ_TARGETS})
  kelvora_emit(fuzz ${KELVORA_TREE}/fuzz/${target}_fuzz.cpp)
endforeach()
kelvora_emit(fuzz ${KELVORA_TREE}/fuzz/Replay.cpp)
kelvora_emit(glass ${KELVORA_GLASS_LOGIC} ${KELVORA_GLASS_ADDON} ${KELVORA_GLASS_TEST_SUPPORT})
kelvora_emit(plain ${KELVORA_GLASS_ABI_CHECK})
kelvora_emit(notifications ${KELVORA_NOTIFICATIONS_LOGIC} ${KELVORA_NOTIFICATIONS_ADDON}
             ${KELVORA_NOTIFICATIONS_SIM})
execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${lines}")

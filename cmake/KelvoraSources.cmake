# Which sources each target compiles on one kind of system (`apple` true for Apple's). The
# build asks for its own system's lists; scripts/macos-cross.sh asks for Apple's through
# cmake/AppleSources.cmake, so the cross-compile here covers exactly what the Apple build
# compiles and the two cannot drift apart.

# In a build, a glob is checked again at build time (a new file reconfigures); a script has no
# build to check it in.
if(CMAKE_SCRIPT_MODE_FILE)
  set(KELVORA_GLOB_FLAGS "")
else()
  set(KELVORA_GLOB_FLAGS CONFIGURE_DEPENDS)
endif()
get_filename_component(KELVORA_TREE ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The helper. Sets KELVORA_HELPER_LIBRARY (everything but main(): the portable logic and the
# system's own bindings), KELVORA_HELPER_OBJCXX (the part of it that is Objective-C++),
# KELVORA_HELPER_MAIN, KELVORA_HELPER_TOOL (the stream tool), KELVORA_TEST_SUPPORT,
# KELVORA_ALLOC_COUNTER, and KELVORA_TEST_PROGRAMS with KELVORA_TEST_SOURCES_<folder> for each.
function(kelvora_helper_sources apple)
  set(root ${KELVORA_TREE}/desktop/native/systemaudio)
  set(src ${root}/Sources/KelvoraSystemAudio)
  set(tests ${root}/Tests)

  file(GLOB_RECURSE library ${KELVORA_GLOB_FLAGS} ${src}/*.cpp)
  list(REMOVE_ITEM library ${src}/main.cpp)
  # Each system builds its own bindings: platform/macos/ on Apple, platform/linux/ elsewhere.
  if(apple)
    list(FILTER library EXCLUDE REGEX "/platform/linux/")
    file(GLOB objcxx ${KELVORA_GLOB_FLAGS} ${src}/platform/macos/*.mm)
  else()
    list(FILTER library EXCLUDE REGEX "/platform/macos/")
    set(objcxx "")
  endif()
  set(KELVORA_HELPER_LIBRARY ${library} ${objcxx} PARENT_SCOPE)
  set(KELVORA_HELPER_OBJCXX ${objcxx} PARENT_SCOPE)
  set(KELVORA_HELPER_MAIN ${src}/main.cpp PARENT_SCOPE)
  set(KELVORA_HELPER_TOOL ${root}/Tools/pcmchunks2wav.cpp PARENT_SCOPE)

  file(GLOB_RECURSE support ${KELVORA_GLOB_FLAGS} ${tests}/support/*.cpp)
  if(apple)
    # Child processes are reaped through a Linux subreaper and /proc; the descriptors of
    # every kind are made with pipe2, F_SETPIPE_SZ and /proc.
    list(FILTER support EXCLUDE REGEX "/(ChildProcess|Descriptors)\\.cpp$")
  endif()
  set(KELVORA_TEST_SUPPORT ${support} PARENT_SCOPE)
  set(KELVORA_ALLOC_COUNTER ${tests}/alloc/AllocationCounter.cpp PARENT_SCOPE)

  # One test program per folder of Tests/ (support, data and alloc are not programs). On Apple
  # only the folders whose tests use no Linux facility (the sound server, /proc, memfd,
  # child-process reaping) are built.
  set(apple_programs platform)
  set(programs "")
  file(GLOB dirs LIST_DIRECTORIES true ${tests}/*)
  foreach(dir ${dirs})
    get_filename_component(name ${dir} NAME)
    if(NOT IS_DIRECTORY ${dir} OR name MATCHES "^(support|data|alloc)$")
      continue()
    endif()
    if(apple AND NOT name IN_LIST apple_programs)
      continue()
    endif()
    file(GLOB_RECURSE files ${KELVORA_GLOB_FLAGS} ${dir}/*.cpp)
    # A macos/ folder of tests checks our values against the SDK's, on Apple only.
    if(NOT apple)
      list(FILTER files EXCLUDE REGEX "/macos/")
    endif()
    if(NOT files)
      continue()
    endif()
    list(APPEND programs ${name})
    set(KELVORA_TEST_SOURCES_${name} ${files} PARENT_SCOPE)
  endforeach()
  set(KELVORA_TEST_PROGRAMS ${programs} PARENT_SCOPE)
endfunction()

# The window glass addon. Sets KELVORA_GLASS_LOGIC, KELVORA_GLASS_ADDON (the shipped module:
# its entry and the system's platform), KELVORA_GLASS_OBJCXX (the part of it that is
# Objective-C++), KELVORA_GLASS_TEST_SUPPORT and KELVORA_GLASS_ABI_CHECK.
function(kelvora_glass_sources apple)
  set(root ${KELVORA_TREE}/desktop/native/glass)
  set(KELVORA_GLASS_LOGIC ${root}/KelvoraGlass.cpp PARENT_SCOPE)
  if(apple)
    set(platform ${root}/macos/MacGlassPlatform.mm)
    set(KELVORA_GLASS_OBJCXX ${platform} PARENT_SCOPE)
  else()
    set(platform ${root}/linux/LinuxGlassPlatform.cpp)
    set(KELVORA_GLASS_OBJCXX "" PARENT_SCOPE)
  endif()
  set(KELVORA_GLASS_ADDON ${root}/Module.cpp ${platform} PARENT_SCOPE)
  set(KELVORA_GLASS_TEST_SUPPORT ${root}/sim/KelvoraGlassTestSupport.cpp ${root}/sim/SimGlass.cpp
      ${root}/sim/MaskRaster.cpp PARENT_SCOPE)
  set(KELVORA_GLASS_ABI_CHECK ${root}/test/ModuleAbiCheck.cpp PARENT_SCOPE)
endfunction()

# The notifications addon. Sets KELVORA_NOTIFICATIONS_LOGIC, KELVORA_NOTIFICATIONS_ADDON,
# KELVORA_NOTIFICATIONS_OBJCXX and KELVORA_NOTIFICATIONS_SIM.
function(kelvora_notifications_sources apple)
  set(src ${KELVORA_TREE}/desktop/native/notifications/src)
  set(KELVORA_NOTIFICATIONS_LOGIC ${src}/KelvoraNotifications.cpp PARENT_SCOPE)
  if(apple)
    set(platform ${src}/macos/MacNotificationService.mm)
    set(KELVORA_NOTIFICATIONS_OBJCXX ${platform} PARENT_SCOPE)
  else()
    set(platform ${src}/linux/LinuxNotificationService.cpp)
    set(KELVORA_NOTIFICATIONS_OBJCXX "" PARENT_SCOPE)
  endif()
  set(KELVORA_NOTIFICATIONS_ADDON ${src}/Module.cpp ${platform} PARENT_SCOPE)
  set(KELVORA_NOTIFICATIONS_SIM ${src}/sim/SimModule.cpp ${src}/sim/SimNotificationService.cpp
      PARENT_SCOPE)
endfunction()

# The fuzz targets (each a replay program outside fuzz builds). Sets KELVORA_FUZZ_TARGETS; the
# PulseAudio model is part of the Linux bindings, so Apple has no target for it.
function(kelvora_fuzz_targets apple)
  set(targets escape unicode audio_path capture_window accessibility_walk pulse_model scenario)
  if(apple)
    list(REMOVE_ITEM targets pulse_model)
  endif()
  set(KELVORA_FUZZ_TARGETS ${targets} PARENT_SCOPE)
endfunction()

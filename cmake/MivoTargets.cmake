# One library per folder of src/, one GoogleTest program per library.
# Sources are picked up from the folder so that adding a file needs no list edit.

function(mivo_library name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(NOT sources)
    return() # the folder's first code has not arrived yet
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# mivo_tests(<name> LINK <libs...> [LABELS <labels...>] [RESOURCE_LOCK <name>] [GUI])
# Every *_test.cpp of the calling folder goes into one program. Tests that share a
# RESOURCE_LOCK (one keyring, say) never run at the same time.
function(mivo_tests name)
  cmake_parse_arguments(ARG "GUI" "RESOURCE_LOCK" "LINK;LABELS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  if(TARGET mivo_test_support)
    target_link_libraries(${name} PRIVATE mivo_test_support)
  endif()
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE mivo_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE mivo_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock)
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${lock})
endfunction()

# mivo_link_libraries_present(<target> <PUBLIC|PRIVATE|INTERFACE> <libs...>)
# Links each of the libraries that the build has so far; folders arrive with their code.
function(mivo_link_libraries_present target scope)
  foreach(lib ${ARGN})
    if(TARGET ${lib})
      target_link_libraries(${target} ${scope} ${lib})
    endif()
  endforeach()
endfunction()

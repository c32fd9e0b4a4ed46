# quendle_layer(NAME [LINKS targets...])
# One static library per layer, built from every source below the calling folder.
function(quendle_layer name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
  endif()
endfunction()

# quendle_tests(NAME [LINKS targets...])
# One GoogleTest program from every test source below the calling folder.
function(quendle_tests name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} TestSupport GTest::gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # Rows are named; their values (often bytes) would make the names change from run to run.
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QUENDLE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # The discovery call flattens a list-valued ENVIRONMENT, so the build folder travels as a definition.
  target_compile_definitions(${name} PRIVATE QUENDLE_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# halvyn_add_test(<name> SOURCES <files...> LIBRARIES <targets...> [PORT_39847]
#                 [LAUNCHER <command...>])
#
# Builds one Qt Test executable and registers it with CTest. Tests that listen on or
# connect to the front-end port pass PORT_39847, so that `ctest -j` runs them one at a time.
# A LAUNCHER command runs the test executable, given as its last argument; its exit code 77
# skips the test.
function(halvyn_add_test name)
    cmake_parse_arguments(ARG "PORT_39847" "" "SOURCES;LIBRARIES;LAUNCHER" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBRARIES})
    add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        TIMEOUT 300)
    if(ARG_PORT_39847)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK port39847)
    endif()
endfunction()

# halvyn_add_npm_ci(<name> <folder> <fixture>)
#
# Installs a Node package folder's npm packages from its package-lock.json as a CTest fixture,
# so that a fresh clone's `ctest` works. The cache comes first, so that a machine without a
# network still runs with what it has. No package used needs an install script, and some
# would only report home.
function(halvyn_add_npm_ci name folder fixture)
    find_program(HALVYN_NPM npm REQUIRED)
    add_test(NAME ${name}
        COMMAND ${HALVYN_NPM} ci --prefer-offline --ignore-scripts --no-audit --no-fund
        WORKING_DIRECTORY ${folder})
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 600)
endfunction()

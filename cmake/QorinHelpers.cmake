# Every test command starts through this script, which gives it a network namespace with only the loopback
# device, so no test reaches beyond the machine; where no namespace may be made, the loopback guard
# (tests/common/loopback_only.c) refuses every connection beyond loopback instead.
set(QORIN_TEST_RUNNER ${CMAKE_SOURCE_DIR}/tests/common/run-in-private-network --loopback-only
                      $<TARGET_FILE:qorin_loopback_only>)

# qorin_add_test(NAME test_x SOURCES a.cpp ... LIBS lib ... [ENVIRONMENT K=V ...] [TIMEOUT s] [LABELS l ...])
# One Qt Test executable per unit. Widgets render offscreen; each test gets its own data folder and
# per-user folders, so tests never touch the developer's real settings and can run in parallel.
# Each test also carries the name of its folder as a label (the sanitizer build runs only some folders).
function(qorin_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    # Tests reach the generated ui_*.h headers through the libraries that own the forms.
    set_target_properties(${T_NAME} PROPERTIES AUTOUIC OFF)
    add_test(NAME ${T_NAME} COMMAND ${QORIN_TEST_RUNNER} $<TARGET_FILE:${T_NAME}>)
    set(sandbox ${CMAKE_BINARY_DIR}/test-sandbox/${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QORIN_OFFICE_DATA_DIR=${sandbox}/data;XDG_CONFIG_HOME=${sandbox}/config;XDG_DATA_HOME=${sandbox}/share;XDG_RUNTIME_DIR=${sandbox}/run;HOME=${sandbox}/home;QORIN_SYSTEM_SETTINGS_DIR=${sandbox}/etc;QORIN_TEST_SANDBOX=${sandbox};QORIN_SOURCE_DIR=${CMAKE_SOURCE_DIR};QORIN_PROGRAM_DIR=${QORIN_PROGRAM_DIR};${T_ENVIRONMENT}")
    if(T_TIMEOUT)
        set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
    else()
        set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300)
    endif()
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${folder};${T_LABELS}")
endfunction()

# Every test runs with HOME and TMPDIR pointed at fresh folders (tests/isolated.sh).
# Every test has a time limit of its own, a few times its usual run on a loaded
# machine of 8 cores, so a hang fails in minutes and names the test; the gtest
# binaries also limit each of their tests (tests/TestTimeLimit.h). Both count the
# time the machine had a core for the test, not the time on the wall.
set(MARL_ISOLATED ${CMAKE_SOURCE_DIR}/tests/isolated.sh)

# The TIMEOUT each test of the folder is given is its limit in the machine's time
# for it, kept by tests/isolated.sh (MARL_TEST_LIMIT): waiting for cores on a
# machine busy with other work does not count, and the test's folders go when it
# is ended. ctest's own limit, in wall time, stays far behind as a backstop: it
# ends a test with SIGKILL, which leaves them behind. Called once a folder's
# tests are all added.
function(marl_limits_in_core_time)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_test_property(${test} TIMEOUT limit)
        if(limit)
            math(EXPR backstop "${limit} * 8")
            set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "MARL_TEST_LIMIT=${limit}")
            set_property(TEST ${test} PROPERTY TIMEOUT ${backstop})
        endif()
    endforeach()
endfunction()

# The limits themselves: a gtest binary's per-test limit notices each new test, and
# a test ended at its limit leaves no folder and no process behind.
add_executable(marllimitdemo ${CMAKE_SOURCE_DIR}/tests/timelimit/LimitDemo.cpp)
target_compile_options(marllimitdemo PRIVATE -Wall -Wextra)
target_link_libraries(marllimitdemo PRIVATE GTest::gtest)
add_test(NAME time_limits COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/timelimit/limits.sh
         $<TARGET_FILE:marllimitdemo> ${MARL_ISOLATED})
set_tests_properties(time_limits PROPERTIES TIMEOUT 60)

add_test(NAME selftest COMMAND ${MARL_ISOLATED} $<TARGET_FILE:marlzor> --selftest)
add_test(NAME selftest_report
         COMMAND ${MARL_ISOLATED} --expect-empty-tmp ${CMAKE_SOURCE_DIR}/tests/selftest_report.sh $<TARGET_FILE:marlzor>)
add_test(NAME switches COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh ${CMAKE_SOURCE_DIR}/tests/switches.sh $<TARGET_FILE:marlzor>)
set_tests_properties(switches PROPERTIES TIMEOUT 60)
# Once more on a 1440 x 900 screen, where the content's 800 px fit below the menu bar.
add_test(NAME switches_1440x900
         COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh ${CMAKE_SOURCE_DIR}/tests/switches.sh $<TARGET_FILE:marlzor>)
set_tests_properties(switches_1440x900 PROPERTIES TIMEOUT 60 ENVIRONMENT "MARL_SCREEN=1440x900" RESOURCE_LOCK virtual_display)
# The window started on damaged and hostile support files: it opens, says once what it set aside.
add_test(NAME support_files
         COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh ${CMAKE_SOURCE_DIR}/tests/supportfiles.sh $<TARGET_FILE:marlzor>)
set_tests_properties(support_files PROPERTIES TIMEOUT 60 RESOURCE_LOCK virtual_display)

find_package(GTest REQUIRED)
file(GLOB MARL_UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
# The benchmarks' allocation counter serves the unit tests as well.
add_executable(marlunit ${MARL_UNIT_SOURCES} ${CMAKE_SOURCE_DIR}/bench/AllocationCounter.cpp)
target_include_directories(marlunit PRIVATE ${CMAKE_SOURCE_DIR}/bench)
target_compile_options(marlunit PRIVATE -Wall -Wextra)
# The self-check's helpers are tried by a few unit tests of their own.
target_link_libraries(marlunit PRIVATE marlselftest marlcore GTest::gtest)
# Some tests run the program's command-line modes on the files they make.
target_compile_definitions(marlunit PRIVATE MARL_PROGRAM_PATH="$<TARGET_FILE:marlzor>")
add_dependencies(marlunit marlzor)
add_test(NAME unit COMMAND ${MARL_ISOLATED} $<TARGET_FILE:marlunit>)
set_tests_properties(unit PROPERTIES TIMEOUT 600)
set_tests_properties(selftest selftest_report PROPERTIES TIMEOUT 120)

# The syncs before and after a file is put in place, seen by strace.
add_test(NAME durability COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/durability.sh $<TARGET_FILE:marlunit>)
set_tests_properties(durability PROPERTIES TIMEOUT 60)

# The command-line modes, run as a user would.
add_test(NAME cli COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/cli.sh $<TARGET_FILE:marlzor>)
set_tests_properties(cli PROPERTIES TIMEOUT 120)
# A take changed under a running pass, in every format and both file modes.
add_test(NAME take_changes COMMAND ${MARL_ISOLATED} --expect-empty-tmp ${CMAKE_SOURCE_DIR}/tests/takechanges.sh $<TARGET_FILE:marlzor>)
set_tests_properties(take_changes PROPERTIES TIMEOUT 180)
# A mode's exit code is its verdict's, also when its display goes away at the end.
add_test(NAME mode_exit COMMAND ${MARL_ISOLATED} --expect-empty-tmp ${CMAKE_SOURCE_DIR}/tests/modeexit.sh $<TARGET_FILE:marlzor>)
set_tests_properties(mode_exit PROPERTIES TIMEOUT 60)

# The builds the next three tests run, made before them and before the display
# tests (below), through one pool of compilers (no more than the cores, nor than the
# memory holds): the fuzz targets (clang and libFuzzer), and the unit tests and the
# self-check with AddressSanitizer and UndefinedBehaviorSanitizer and with
# ThreadSanitizer, each in a folder of its own (not inside that build). ctest counts
# half the cores for them, so the tests that need no display run beside them; on a
# machine busy with other work each runnable compiler gets its share of the cores,
# and fewer compilers would leave the build, which all the display tests wait for,
# with less.
if(NOT MARL_SANITIZE AND NOT MARL_TSAN)
    # The cores as nproc counts them, as scripts/test gives ctest; the builds go first.
    execute_process(COMMAND nproc OUTPUT_VARIABLE MARL_CORES OUTPUT_STRIP_TRAILING_WHITESPACE)
    math(EXPR MARL_BUILD_CORES "(${MARL_CORES} + 1) / 2")
    add_test(NAME sanitized_builds
             COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/sanitize/buildall.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(sanitized_builds PROPERTIES TIMEOUT 2400 PROCESSORS ${MARL_BUILD_CORES} COST 10000
                         FIXTURES_SETUP sanitized_builds)

    # The fuzz targets of the session file, the waveform cache and the audio file
    # readers (seeded with files sox, lame and ffmpeg write), each run for 60 s,
    # side by side.
    add_test(NAME fuzz COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/fuzz/run.sh ${CMAKE_BINARY_DIR}/fuzz 60)
    set_tests_properties(fuzz PROPERTIES TIMEOUT 300 PROCESSORS 3 FIXTURES_REQUIRED sanitized_builds)

    # The unit tests (in four shards) and the self-check again, under AddressSanitizer
    # and UndefinedBehaviorSanitizer.
    add_test(NAME sanitizers COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/sanitize/run.sh ${CMAKE_BINARY_DIR}/sanitize)
    set_tests_properties(sanitizers PROPERTIES TIMEOUT 900 PROCESSORS 5 FIXTURES_REQUIRED sanitized_builds)

    # The jobs' holds on their chapters under ThreadSanitizer: a job on the pool edits
    # a held chapter while the track list changes.
    add_test(NAME sanitizers_tsan COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/sanitize/tsan.sh ${CMAKE_BINARY_DIR}/tsan)
    set_tests_properties(sanitizers_tsan PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED sanitized_builds)
endif()

# A take through a real JACK server (the dummy backend), started and stopped by the script.
pkg_check_modules(MARL_JACK REQUIRED IMPORTED_TARGET jack)
add_executable(marljacktest ${CMAKE_SOURCE_DIR}/tests/jack/JackTake.cpp)
target_compile_options(marljacktest PRIVATE -Wall -Wextra)
target_link_libraries(marljacktest PRIVATE marlcore PkgConfig::MARL_JACK)
# Once at the chapter's rate with the punch point in the first second, once at
# 48 kHz with a whole pre-roll before the punch point.
add_test(NAME jack_take COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/jack.sh $<TARGET_FILE:marljacktest> 0.5)
add_test(NAME jack_take_48k COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/jack.sh $<TARGET_FILE:marljacktest> 1.5)
set_tests_properties(jack_take jack_take_48k PROPERTIES TIMEOUT 60)
set_tests_properties(jack_take_48k PROPERTIES ENVIRONMENT "MARL_JACK_RATE=48000")

# LK_KEEP keeps the MP3 export group's folder, and only when it is not empty.
add_test(NAME selftest_keep COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/selftest_keep.sh $<TARGET_FILE:marlzor>)
set_tests_properties(selftest_keep PROPERTIES TIMEOUT 180)

# A real crash: a child process records (the recorder driven by hand) and is
# killed with SIGKILL mid-take and mid-autosave; the recovery path then runs on
# the folder it left.
add_executable(marlcrashtest ${CMAKE_SOURCE_DIR}/tests/crash/CrashRecovery.cpp)
target_compile_options(marlcrashtest PRIVATE -Wall -Wextra)
target_link_libraries(marlcrashtest PRIVATE marlcore)
add_test(NAME crash_recovery COMMAND ${MARL_ISOLATED} --expect-empty-tmp $<TARGET_FILE:marlcrashtest>)
set_tests_properties(crash_recovery PROPERTIES TIMEOUT 60)

# The picture modes: where each picture goes, its size, and an unwritable target.
add_test(NAME pictures COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/pictures.sh $<TARGET_FILE:marlzor>)
set_tests_properties(pictures PROPERTIES TIMEOUT 60)

# The questions and the shared controls under a virtual display with a window
# manager: real X clicks and keys on the questions, mouse events through the
# window's peer on the controls.
add_executable(marlguitest ${CMAKE_SOURCE_DIR}/tests/gui/GuiTest.cpp)
target_compile_options(marlguitest PRIVATE -Wall -Wextra)
target_link_libraries(marlguitest PRIVATE marlcore GTest::gtest)
add_test(NAME gui COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh $<TARGET_FILE:marlguitest>)
set_tests_properties(gui PROPERTIES TIMEOUT 120)

# The keymap panel and the manual window under a virtual display with a window
# manager, driven by real X clicks and key presses.
add_executable(marlkeystest ${CMAKE_SOURCE_DIR}/tests/keys/KeysUi.cpp)
target_compile_options(marlkeystest PRIVATE -Wall -Wextra)
target_link_libraries(marlkeystest PRIVATE marlcore GTest::gtest)
target_include_directories(marlkeystest PRIVATE ${CMAKE_SOURCE_DIR}/tests/gui)
add_test(NAME keys_ui COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh $<TARGET_FILE:marlkeystest>)
set_tests_properties(keys_ui PROPERTIES TIMEOUT 90)

# The four panels under a virtual display with a window manager, driven by real
# X clicks, wheel notches and keys; the device panel once with no device and once
# over a real JACK server on its dummy backend.
add_executable(marlpanelstest ${CMAKE_SOURCE_DIR}/tests/panels/PanelsUi.cpp)
target_compile_options(marlpanelstest PRIVATE -Wall -Wextra)
target_link_libraries(marlpanelstest PRIVATE marlcore GTest::gtest)
target_include_directories(marlpanelstest PRIVATE ${CMAKE_SOURCE_DIR}/tests/gui)
add_test(NAME panels_ui COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh $<TARGET_FILE:marlpanelstest>)
set_tests_properties(panels_ui PROPERTIES TIMEOUT 150 ENVIRONMENT "GTEST_FILTER=-DeviceOverJack.*")
add_test(NAME device_panel_jack
         COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh ${CMAKE_SOURCE_DIR}/tests/jack.sh $<TARGET_FILE:marlpanelstest>)
set_tests_properties(device_panel_jack PROPERTIES TIMEOUT 90 ENVIRONMENT "GTEST_FILTER=DeviceOverJack.*")

# The test plug-ins: the Probe and the scan's refusal fixtures.
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/plugins ${CMAKE_BINARY_DIR}/tests/plugins)

# The main window under a virtual display with a window manager: its layout, button
# states, meter, Settings dialog and quit question, driven by real X clicks; then
# once more with a JACK server on its dummy backend, for the device.
add_executable(marlwindowtest ${CMAKE_SOURCE_DIR}/tests/window/WindowTest.cpp)
target_compile_options(marlwindowtest PRIVATE -Wall -Wextra)
target_link_libraries(marlwindowtest PRIVATE marlcore GTest::gtest)
add_test(NAME window COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh $<TARGET_FILE:marlwindowtest>
         --gtest_filter=-*Jack*)
set_tests_properties(window PROPERTIES TIMEOUT 240)
add_test(NAME window_jack COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh ${CMAKE_SOURCE_DIR}/tests/jack.sh
         $<TARGET_FILE:marlwindowtest> --gtest_filter=*Jack*)
set_tests_properties(window_jack PROPERTIES TIMEOUT 60)

# The main window at work: its tick driven tick by tick, the keys while a job runs,
# the track rules, fades and crossfades through the job runner and a mixdown with
# its undo and redo, driven by real X clicks, keys and wheel notches.
add_executable(marlworktest ${CMAKE_SOURCE_DIR}/tests/window/WorkTest.cpp)
target_compile_options(marlworktest PRIVATE -Wall -Wextra)
target_link_libraries(marlworktest PRIVATE marlcore GTest::gtest)
add_test(NAME window_work COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh $<TARGET_FILE:marlworktest>)
set_tests_properties(window_work PROPERTIES TIMEOUT 150 RESOURCE_LOCK virtual_display)

# The window at its narrowest and the start-up splash under a virtual display with a
# window manager and no compositor: the title's box off the header buttons, no lone
# lamp in the footer, the splash painted and opaque from the moment it shows.
add_executable(marlnarrowtest ${CMAKE_SOURCE_DIR}/tests/window/NarrowUi.cpp)
target_compile_options(marlnarrowtest PRIVATE -Wall -Wextra)
target_link_libraries(marlnarrowtest PRIVATE marlcore GTest::gtest)
add_test(NAME window_narrow COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh $<TARGET_FILE:marlnarrowtest>)
set_tests_properties(window_narrow PROPERTIES TIMEOUT 60 RESOURCE_LOCK virtual_display)
# The program's own window, asked by the window manager for less than its limits.
add_test(NAME window_smallest
         COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh ${CMAKE_SOURCE_DIR}/tests/narrowwindow.sh $<TARGET_FILE:marlzor>)
set_tests_properties(window_smallest PROPERTIES TIMEOUT 60 RESOURCE_LOCK virtual_display)

# "--menudump" under a virtual display: the Probe under its maker and the macros,
# on a temporary support folder, the user's own left untouched.
add_test(NAME menudump COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh ${CMAKE_SOURCE_DIR}/tests/menudump.sh
         $<TARGET_FILE:marlzor> ${MARL_PLUGINS_DIR})
set_tests_properties(menudump PROPERTIES TIMEOUT 60)

# The menus under a virtual display with a window manager: what each offers in each
# state, the clipboard between tracks, a project saved and opened through them.
add_executable(marlmenustest ${CMAKE_SOURCE_DIR}/tests/menus/MenusTest.cpp)
target_compile_options(marlmenustest PRIVATE -Wall -Wextra)
target_link_libraries(marlmenustest PRIVATE marlcore GTest::gtest)
add_test(NAME menus COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh $<TARGET_FILE:marlmenustest>)
set_tests_properties(menus PROPERTIES TIMEOUT 300)

# Three lanes with their headers and the overview in a real window under a
# virtual display with a window manager, driven by real X drags, clicks and wheel.
add_executable(marllanestest ${CMAKE_SOURCE_DIR}/tests/lanes/LanesUi.cpp)
target_compile_options(marllanestest PRIVATE -Wall -Wextra)
target_link_libraries(marllanestest PRIVATE marlcore GTest::gtest)
target_include_directories(marllanestest PRIVATE ${CMAKE_SOURCE_DIR}/tests/gui)
add_test(NAME lanes_ui COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh $<TARGET_FILE:marllanestest>)
set_tests_properties(lanes_ui PROPERTIES TIMEOUT 150)

# The display tests take turns. Each has a display of its own (tests/gui.sh),
# but their real clicks and key presses wait on a window manager and a window
# that a machine busy with several such tests at once answers late.
set_tests_properties(gui keys_ui panels_ui device_panel_jack lanes_ui window window_jack switches menus menudump
                     PROPERTIES RESOURCE_LOCK virtual_display)

# The editor windows under a virtual display with a window manager, driven by real
# X clicks, typing and keys: the Macro Maker, a plug-in window on the Probe and a
# stage window.
add_executable(marleditorstest ${CMAKE_SOURCE_DIR}/tests/editors/EditorsUi.cpp)
target_compile_options(marleditorstest PRIVATE -Wall -Wextra)
target_link_libraries(marleditorstest PRIVATE marlcore GTest::gtest)
target_compile_definitions(marleditorstest PRIVATE
    MARL_PLUGINS_DIR="${MARL_PLUGINS_DIR}"
    MARL_PROGRAM="$<TARGET_FILE:marlzor>")
add_dependencies(marleditorstest marlzor marltestplugins)
add_test(NAME editors_ui COMMAND ${MARL_ISOLATED} --expect-empty-tmp ${CMAKE_SOURCE_DIR}/tests/gui.sh $<TARGET_FILE:marleditorstest>)
set_tests_properties(editors_ui PROPERTIES TIMEOUT 200 RESOURCE_LOCK virtual_display)

# The plug-in and Macro Maker pictures, alone and side by side.
add_test(NAME editor_pictures
         COMMAND ${MARL_ISOLATED} --expect-empty-tmp ${CMAKE_SOURCE_DIR}/tests/editorshots.sh $<TARGET_FILE:marlzor> ${MARL_PLUGINS_DIR})
set_tests_properties(editor_pictures PROPERTIES TIMEOUT 60)

# A narrator's day in the real window: the program started as a user starts it,
# driven by real X clicks and keys under a virtual display with a window manager,
# spoken audio played into it through a JACK server (the dummy backend) that the
# script starts and stops itself, and every result read back by outside tools.
add_executable(marlvoice ${CMAKE_SOURCE_DIR}/tests/e2e/VoicePlayer.cpp)
target_compile_options(marlvoice PRIVATE -Wall -Wextra)
target_link_libraries(marlvoice PRIVATE marlcore PkgConfig::MARL_JACK)
add_dependencies(marlvoice marltestplugins)
add_test(NAME e2e_day
         COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh ${CMAKE_SOURCE_DIR}/tests/e2e/day.sh
                 $<TARGET_FILE:marlzor> $<TARGET_FILE:marlvoice> ${MARL_PLUGINS_DIR})
set_tests_properties(e2e_day PROPERTIES TIMEOUT 600 RESOURCE_LOCK virtual_display)

# The window's flows under a virtual display with a window manager, driven by real
# X clicks and wheel notches: drops on and off the lanes, the right-click edit bar,
# the export panel (the file read back with ffprobe) and the mastering strip.
add_executable(marlflowstest ${CMAKE_SOURCE_DIR}/tests/flows/FlowsUi.cpp)
target_compile_options(marlflowstest PRIVATE -Wall -Wextra)
target_link_libraries(marlflowstest PRIVATE marlcore GTest::gtest)
# Its export flow is held to the command line's export of the same file.
target_compile_definitions(marlflowstest PRIVATE MARL_PROGRAM_PATH="$<TARGET_FILE:marlzor>")
add_dependencies(marlflowstest marlzor)
add_test(NAME flows_ui COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh $<TARGET_FILE:marlflowstest>)
set_tests_properties(flows_ui PROPERTIES TIMEOUT 300 RESOURCE_LOCK virtual_display)

# The main window's effect flows as a person uses them, under a virtual display with
# a window manager and a JACK server on its dummy backend (previews play through it):
# the Probe and a stage from the Effects menu, a macro from the Macros menu, macros
# imported through the file chooser, the plug-in scan and its Cancel, and the
# reports of a take with a dropout and of one the disk cut short.
add_executable(marleffectstest ${CMAKE_SOURCE_DIR}/tests/effects/EffectsUi.cpp)
target_compile_options(marleffectstest PRIVATE -Wall -Wextra)
target_link_libraries(marleffectstest PRIVATE marlcore GTest::gtest)
target_compile_definitions(marleffectstest PRIVATE
    MARL_PLUGINS_DIR="${MARL_PLUGINS_DIR}"
    MARL_PROGRAM="$<TARGET_FILE:marlzor>")
add_dependencies(marleffectstest marlzor marltestplugins)
add_test(NAME effects_ui
         COMMAND ${MARL_ISOLATED} ${CMAKE_SOURCE_DIR}/tests/gui.sh ${CMAKE_SOURCE_DIR}/tests/jack.sh $<TARGET_FILE:marleffectstest>)
set_tests_properties(effects_ui PROPERTIES TIMEOUT 420 RESOURCE_LOCK virtual_display ENVIRONMENT "MARL_JACK_TIMEOUT=400")

# The display tests start once the sanitized builds are made: their real clicks and
# keys wait on a window manager and a window, which compilers beside them answer late.
if(NOT MARL_SANITIZE AND NOT MARL_TSAN)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_test_property(${test} RESOURCE_LOCK locks)
        if("virtual_display" IN_LIST locks)
            set_property(TEST ${test} APPEND PROPERTY DEPENDS sanitized_builds)
        endif()
    endforeach()
endif()

marl_limits_in_core_time()

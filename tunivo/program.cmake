# The program: `tunivo`, and `tunivo-testing`, the same program with the test
# hooks (scripted dialogs, launch and call recorder, event injector, extra
# serial ports; see startup_hooks.h) for browser and end-to-end tests. Release
# builds carry no test hooks.
set(TUNIVO_BUILD_MODE "release" CACHE STRING
  "build mode linked into the program; only \"dev\" keeps the launch folder as the working folder")

# The message window of start-up needs GTK; without it the standard error
# is all a refused start says.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT WIN32)
  pkg_check_modules(TUNIVO_GTK QUIET IMPORTED_TARGET gtk+-3.0)
endif()
if(TUNIVO_GTK_FOUND)
  tunivo_library(tunivo_startup SOURCES startup.cpp startup_notice_gtk.cpp
    DEPS tunivo_shell utilx PRIVATE tunivo_osx tunivo_appx tunivo_envs tunivo_xlog fmt::fmt PkgConfig::TUNIVO_GTK)
else()
  tunivo_library(tunivo_startup SOURCES startup.cpp startup_notice_none.cpp
    DEPS tunivo_shell utilx PRIVATE tunivo_osx tunivo_appx tunivo_envs tunivo_xlog fmt::fmt)
endif()
tunivo_library(tunivo_startup_testing SOURCES startup_testing.cpp
  PRIVATE tunivo_startup tunivo_shell_testing tunivo_binx tunivo_osx nlohmann_json::nlohmann_json)
# The program's test hooks (startup_hooks.h), one of the two linked into each
# program: none in tunivo, the environment's in tunivo-testing.
tunivo_library(tunivo_startup_hooks_none SOURCES startup_hooks_none.cpp PRIVATE tunivo_shell utilx)
tunivo_library(tunivo_startup_hooks_testing SOURCES startup_hooks_testing.cpp
  PRIVATE tunivo_startup_testing tunivo_startup tunivo_shell serialx_device utilx)

# The window library is the desktop window or, without GTK, a stand-in that
# reports none (tunivo/shell/CMakeLists.txt).
foreach(_exe tunivo tunivo-testing)
  add_executable(${_exe} main.cpp)
  target_compile_options(${_exe} PRIVATE ${TUNIVO_WARNINGS})
  target_compile_definitions(${_exe} PRIVATE TUNIVO_BUILD_MODE="${TUNIVO_BUILD_MODE}")
  target_link_libraries(${_exe} PRIVATE tunivo_app tunivo_startup tunivo_smtp tunivo_xlog tunivo_envs tunivo_uart
    tunivo_frontend_assets tunivo_dpjsdk tunivo_shell tunivo_shell_window utilx Threads::Threads)
endforeach()
target_link_libraries(tunivo PRIVATE tunivo_startup_hooks_none)
target_link_libraries(tunivo-testing PRIVATE tunivo_startup_hooks_testing)

tunivo_test(tunivo_startup_test LABELS app concurrency
  SOURCES startup_test.cpp
  DEPS tunivo_startup tunivo_startup_testing utilx)

# The real program, started as a user would.
tunivo_test(tunivo_program_test LABELS app
  SOURCES program_test.cpp
  DEPS nlohmann_json::nlohmann_json)
add_dependencies(tunivo_program_test tunivo tunivo-testing)
target_compile_definitions(tunivo_program_test PRIVATE
  TUNIVO_PROGRAM="$<TARGET_FILE:tunivo>" TUNIVO_TESTING_PROGRAM="$<TARGET_FILE:tunivo-testing>")
# Without a display the suite's window cases are skipped; they run again
# under a virtual display of their own when the program has its window.
set_tests_properties(tunivo_program_test PROPERTIES ENVIRONMENT "DISPLAY=")
get_target_property(_window_sources tunivo_shell_window SOURCES)
find_program(TUNIVO_XVFB_RUN xvfb-run)
if(TUNIVO_XVFB_RUN AND "window_gtk.cpp" IN_LIST _window_sources)
  add_test(NAME tunivo_program_window_test
    COMMAND ${TUNIVO_XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:tunivo_program_test>
      --gtest_brief=1 --gtest_filter=ProgramWindow.*)
  # GTK keeps what it allocates until the process ends, which a leak check
  # would count: with the other display suites (ui), outside the ASan run.
  set_tests_properties(tunivo_program_window_test PROPERTIES LABELS ui TIMEOUT 300
    ENVIRONMENT "GSETTINGS_BACKEND=memory")
endif()

# Waveforms through the serve transport: the program, the simulated drive on
# a pseudo-terminal, and the test in the page's place.
tunivo_test(tunivo_wave_e2e_test LABELS app
  SOURCES app_wave_e2e_test.cpp
  DEPS serialx_rs232_sim nlohmann_json::nlohmann_json)
add_dependencies(tunivo_wave_e2e_test tunivo-testing tunivo-drivesim)
target_compile_definitions(tunivo_wave_e2e_test PRIVATE
  TUNIVO_TESTING_PROGRAM="$<TARGET_FILE:tunivo-testing>" DRIVESIM_EXE="$<TARGET_FILE:tunivo-drivesim>")
set_tests_properties(tunivo_wave_e2e_test PROPERTIES ENVIRONMENT "DISPLAY=")

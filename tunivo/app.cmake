# The application object: app*.cpp at the package root, one test program per
# app*_test.cpp beside them. The suites run the operations on the bridge's
# workers, so they all run under ThreadSanitizer too.
file(GLOB _app_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app*.cpp)
list(FILTER _app_sources EXCLUDE REGEX "_test\\.cpp$")
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
tunivo_library(tunivo_app SOURCES ${_app_sources}
  DEPS tunivo_shell tunivo_uart tunivo_ackx utilx nlohmann_json::nlohmann_json
  PRIVATE datx tunivo_repo tunivo_dbm tunivo_osx tunivo_appsdk tunivo_smtp tunivo_binx tunivo_imgx tunivo_envs_manual
          tunivo_pjcfgsdk tunivo_dpjsdk tunivo_dpjfile tunivo_driver_tool tunivo_newsdk serialx serialx_handler serialx_types
          serialx_util utilx_json OpenSSL::Crypto fmt::fmt)

file(GLOB _app_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app*_test.cpp)
# The end-to-end suites run the whole program; program.cmake has them. The
# suites share one list: what any of them includes.
list(FILTER _app_tests EXCLUDE REGEX "_e2e_test\\.cpp$")
foreach(_t IN LISTS _app_tests)
  get_filename_component(_stem ${_t} NAME_WE)
  tunivo_test(tunivo_${_stem} LABELS app concurrency SOURCES ${_t}
    DEPS tunivo_app tunivo_shell tunivo_shell_testing tunivo_uart tunivo_dpjsdk tunivo_dpjfile tunivo_appsdk tunivo_repo
         tunivo_dbm tunivo_binx tunivo_imgx tunivo_envs_manual tunivo_newsdk tunivo_driver_tool datx datx_sheets dbx
         serial serialx serialx_handler serialx_sim serialx_testing serialx_rs232_sim drivesim xlsx xlsx_writer utilx
         OpenSSL::Crypto fmt::fmt)
  add_dependencies(tunivo_${_stem} tunivo-drivesim)
  target_compile_definitions(tunivo_${_stem} PRIVATE DRIVESIM_EXE="$<TARGET_FILE:tunivo-drivesim>")
endforeach()

# The firmware download over CAN runs the real drivers over the stand-in
# libraries.
target_link_libraries(tunivo_app_firmware_test PRIVATE tunivo_fakecan_bus)
add_dependencies(tunivo_app_firmware_test fakecan_libs)
target_compile_definitions(tunivo_app_firmware_test PRIVATE FAKECAN_DIR="$<TARGET_FILE_DIR:fakecan_controlcan>")

target_compile_definitions(tunivo_app_update_test PRIVATE
  TUNIVO_UPDATE_TEST_KEY="${CMAKE_CURRENT_SOURCE_DIR}/sdk/newsdk/testdata/update_test_key.pem")

# The page's binding modules, which the contract test reads.
target_compile_definitions(tunivo_app_binding_test PRIVATE
  TUNIVO_FRONTEND_SRC="${CMAKE_CURRENT_SOURCE_DIR}/frontend/src")

# The application object: app*.cpp at the package root, one test program per
# app*_test.cpp beside them. The suites run the operations on the bridge's
# workers, so they all run under ThreadSanitizer too.
file(GLOB _app_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app*.cpp)
list(FILTER _app_sources EXCLUDE REGEX "_test\\.cpp$")
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
set(_app_deps OpenSSL::Crypto tunivo_shell tunivo_uart datx tunivo_repo tunivo_dbm tunivo_osx tunivo_appsdk tunivo_ackx
  serialx utilx fmt::fmt nlohmann_json::nlohmann_json)
foreach(_opt tunivo_smtp tunivo_binx tunivo_imgx tunivo_envs tunivo_envs_manual tunivo_pjcfgsdk tunivo_dpjsdk tunivo_dpjfile)
  if(TARGET ${_opt})
    list(APPEND _app_deps ${_opt})
  endif()
endforeach()
tunivo_library(tunivo_app SOURCES ${_app_sources} DEPS ${_app_deps})

file(GLOB _app_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app*_test.cpp)
set(_app_test_deps tunivo_app tunivo_shell_testing)
foreach(_opt serialx_sim drivesim serialx_testing serialx_rs232_sim tunivo_repo_testing xlsx_writer)
  if(TARGET ${_opt})
    list(APPEND _app_test_deps ${_opt})
  endif()
endforeach()
foreach(_t IN LISTS _app_tests)
  get_filename_component(_stem ${_t} NAME_WE)
  tunivo_test(tunivo_${_stem} LABELS app concurrency SOURCES ${_t} DEPS ${_app_test_deps})
  if(TARGET tunivo-drivesim)
    add_dependencies(tunivo_${_stem} tunivo-drivesim)
    target_compile_definitions(tunivo_${_stem} PRIVATE DRIVESIM_EXE="$<TARGET_FILE:tunivo-drivesim>")
  endif()
endforeach()

# The page's binding modules, which the contract test reads.
if(TARGET tunivo_app_binding_test)
  target_compile_definitions(tunivo_app_binding_test PRIVATE
    TUNIVO_FRONTEND_SRC="${CMAKE_CURRENT_SOURCE_DIR}/frontend/src")
endif()

# The Wayland tests (only where the program has its data-control clipboard) run a small
# compositor of their own (libwayland-server) beside sway and use the protocol's headers.
if(ORVANTA_WAYLAND_GENERATED_DIR)
  pkg_check_modules(WAYLAND_SERVER IMPORTED_TARGET wayland-server)
  if(WAYLAND_SERVER_FOUND)
    target_link_libraries(test_clipboard PRIVATE PkgConfig::WAYLAND_SERVER)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/clipboard/data_control_clipboard_test.cpp
      PROPERTIES COMPILE_DEFINITIONS ORVANTA_HAS_WAYLAND INCLUDE_DIRECTORIES ${ORVANTA_WAYLAND_GENERATED_DIR})
  endif()
endif()

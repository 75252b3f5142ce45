target_link_libraries(test_app PRIVATE orvanta_ui)
# The D-Bus notifier's test speaks D-Bus itself (a fake notification service); only that file
# sees the D-Bus headers.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/app/dbus_desktop_notifier_test.cpp
  PROPERTIES INCLUDE_DIRECTORIES "$<TARGET_PROPERTY:Qt6::DBus,INTERFACE_INCLUDE_DIRECTORIES>")

# A scanner on the real interfaces for the network-namespace tests.
add_executable(discovery_node ${CMAKE_CURRENT_LIST_DIR}/tools/discovery_node.cpp)
target_link_libraries(discovery_node PRIVATE orvanta_core)
add_dependencies(test_discovery discovery_node)

# Interoperation inside private network namespaces (avahi, python3-zeroconf, two nodes).
# Skipped (exit 77) where namespaces cannot be made.
add_test(NAME discovery_netns
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-test $<TARGET_FILE:discovery_node>)
set_tests_properties(discovery_netns PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
  ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=disabled:")

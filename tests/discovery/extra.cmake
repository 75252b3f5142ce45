# Until the peer link's implementation is in the tree, the moc output of its interface refers to
# a destructor nobody defines yet; nothing here uses it.
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/shared/services/peer_connection.cpp)
  target_link_options(test_discovery PRIVATE -Wl,--unresolved-symbols=ignore-in-object-files)
endif()

# A scanner on the real interfaces for the network-namespace tests.
add_executable(discovery_node ${CMAKE_CURRENT_LIST_DIR}/tools/discovery_node.cpp)
target_link_libraries(discovery_node PRIVATE orvanta_core)
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/shared/services/peer_connection.cpp)
  target_link_options(discovery_node PRIVATE -Wl,--unresolved-symbols=ignore-in-object-files)
endif()
add_dependencies(test_discovery discovery_node)

# Interoperation inside private network namespaces (avahi, python3-zeroconf, two nodes).
# Skipped (exit 77) where namespaces cannot be made.
add_test(NAME discovery_netns
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-test $<TARGET_FILE:discovery_node>)
set_tests_properties(discovery_netns PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
  ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=disabled:")

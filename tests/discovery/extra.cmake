# Until the peer link's implementation is in the tree, the moc output of its interface refers to
# a destructor nobody defines yet; nothing here uses it.
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/shared/services/peer_connection.cpp)
  target_link_options(test_discovery PRIVATE -Wl,--unresolved-symbols=ignore-in-object-files)
endif()

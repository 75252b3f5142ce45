# The storage tests check frames with zlib directly and run a second copy of themselves.
target_link_libraries(test_storage PRIVATE ZLIB::ZLIB OpenSSL::Crypto)
# The program binary, run as a second copy when it has been built (no build dependency: the
# program links only once every area's services are in the tree).
target_compile_definitions(test_storage PRIVATE ORVANTA_BINARY="$<TARGET_FILE:orvanta>")

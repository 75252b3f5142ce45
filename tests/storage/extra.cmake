# The storage tests check frames with zlib directly and run a second copy of themselves.
target_link_libraries(test_storage PRIVATE ZLIB::ZLIB OpenSSL::Crypto)

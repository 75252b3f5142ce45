target_link_libraries(test_${area} PRIVATE orvanta_ui orvanta_uiplugin)

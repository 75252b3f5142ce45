target_link_libraries(test_${area} PRIVATE orvanta_ui orvanta_uiplugin Qt6::Quick Qt6::QuickControls2)

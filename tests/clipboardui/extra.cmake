# The clipboard screen's state class and QML come from the UI library.
target_link_libraries(test_clipboardui PRIVATE orvanta_ui orvanta_uiplugin)

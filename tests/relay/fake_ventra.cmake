# Fake tunnel libraries for tests: a full one, one without the optional LAN progress function.
if(NOT TARGET fake_ventra_full)
  add_library(fake_ventra_full SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_ventra.cpp)
  add_library(fake_ventra_nolan SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_ventra.cpp)
  target_compile_definitions(fake_ventra_nolan PRIVATE FAKE_NO_LAN_PROGRESS)
  # Stops and counts, but cannot start a tunnel.
  add_library(fake_ventra_nostart SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_ventra.cpp)
  target_compile_definitions(fake_ventra_nostart PRIVATE FAKE_NO_START)
endif()

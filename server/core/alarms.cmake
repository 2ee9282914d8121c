# The alarm system: table, watchers, actions, alarm files and the alarm
# operations' service functions.
add_library(zelm_alarms STATIC
  alarm_actions.cpp
  alarm_clock.cpp
  alarm_files.cpp
  alarm_mail.cpp
  alarm_peers.cpp
  alarm_table.cpp
  alarm_text.cpp
  alarm_watchers.cpp
)
target_include_directories(zelm_alarms PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(zelm_alarms PUBLIC zelm_core zelm_messages)

zelm_test(zelm_alarms_test
  SOURCES alarm_mail_test.cpp alarm_table_test.cpp smtp_peer.cpp
  LIBS zelm_alarms)

zelm_test(zelm_alarm_server_test
  SOURCES alarm_server_test.cpp alarm_fixture.cpp smtp_peer.cpp ../messages/loopback_server.cpp
  LIBS zelm_alarms)

target_sources(zelm_operations PRIVATE alarm_operations.cpp)
target_link_libraries(zelm_operations PUBLIC zelm_alarms)

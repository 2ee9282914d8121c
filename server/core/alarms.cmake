# The alarm system: table, watchers, actions, alarm files and the alarm
# operations' service functions. The server start clears the alarm table and
# registers the alarm files, so the core holds it.
target_sources(zelm_core PRIVATE
  alarm_actions.cpp
  alarm_clock.cpp
  alarm_files.cpp
  alarm_mail.cpp
  alarm_peers.cpp
  alarm_table.cpp
  alarm_text.cpp
  alarm_watchers.cpp
)
target_sources(zelm_operations PRIVATE alarm_operations.cpp)

zelm_test(zelm_alarms_test
  SOURCES alarm_mail_test.cpp alarm_table_test.cpp smtp_peer.cpp
  LIBS zelm_core)

zelm_test(zelm_alarm_server_test
  SOURCES alarm_server_test.cpp alarm_fixture.cpp smtp_peer.cpp ../messages/loopback_server.cpp
  LIBS zelm_core)
target_compile_definitions(zelm_alarm_server_test PRIVATE
  ZELM_WSDL_FILE="${ZELM_WSDL}"
  ZELM_CALLBACK_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/testdata/callback_listener.php")

zelm_benchmark(zelm_alarm_benchmark SOURCES alarm_benchmark.cpp LIBS zelm_core)

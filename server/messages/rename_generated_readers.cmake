# Renames the generated readers of the SOAP-encoded arrays in soapC.cpp, so
# that the ones of array_readers.cpp serve every caller. Fails when the
# generated code no longer has exactly these four definitions.
file(READ ${SOURCE} text)
set(renamed 0)
foreach(array ArrayOfint ArrayOfAlarm ArrayOfChannel ArrayOfBoard)
  set(definition " soap_in_${array}(struct soap *soap, const char *tag,")
  string(FIND "${text}" "${definition}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "soapC.cpp has no generated reader of ${array} to replace")
  endif()
  string(REPLACE "${definition}" " generated_in_${array}(struct soap *soap, const char *tag," text "${text}")
endforeach()
file(WRITE ${SOURCE} "${text}")

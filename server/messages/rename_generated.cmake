# Renames generated definitions in soapC.cpp out of the way, so that the
# hand-written ones serve every caller: the readers of the four SOAP-encoded
# arrays (array_readers.cpp) and the writer of a SOAP 1.2 fault's reason
# (draft_soap12.cpp). Fails when the generated code no longer has exactly
# these definitions.
file(READ ${SOURCE} text)
set(definitions)
foreach(array ArrayOfint ArrayOfAlarm ArrayOfChannel ArrayOfBoard)
  list(APPEND definitions "soap_in_${array}(struct soap *soap, const char *tag,")
endforeach()
list(APPEND definitions "soap_out_SOAP_ENV__Reason(struct soap *soap, const char *tag,")
foreach(definition ${definitions})
  string(FIND "${text}" " ${definition}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "soapC.cpp has no generated definition ${definition} to replace")
  endif()
  string(REGEX REPLACE "^soap_" "generated_" renamed "${definition}")
  string(REPLACE " ${definition}" " ${renamed}" text "${text}")
endforeach()
file(WRITE ${SOURCE} "${text}")

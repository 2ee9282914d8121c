"""Python suds, fed the generated WSDL: Ping and a fault."""
import sys

from suds import WebFault
from suds.client import Client

from checks import check, finish

wsdl, location = sys.argv[1], sys.argv[2]

client = Client("file://" + wsdl, location=location)
check("Ping", client.service.Ping() == 0)
try:
    client.service.UnregisterAlarm("none")
    check("fault", False, "no fault")
except WebFault as fault:
    text = fault.fault.faultstring
    check("fault", text == "Invalid parameter: ALARMID does not match a valid active alarm", text)
finish()

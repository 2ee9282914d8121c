"""Python suds, fed the generated WSDL: Ping and a fault."""
import sys

from suds import WebFault
from suds.client import Client

wsdl, location = sys.argv[1], sys.argv[2]
passed = failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print("FAIL %s %s" % (name, detail))


client = Client("file://" + wsdl, location=location)
check("Ping", client.service.Ping() == 0)
try:
    client.service.UnregisterAlarm("none")
    check("fault", False, "no fault")
except WebFault as fault:
    text = fault.fault.faultstring
    check("fault", text == "Invalid parameter: ALARMID does not match a valid active alarm", text)
print("%d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)

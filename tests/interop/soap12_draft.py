"""A hand-written SOAP 1.2 client in the June 2002 draft namespaces: no
library speaks them any more, so the requests are written out and the answers
read with a plain XML parser."""
import http.client
import sys
import urllib.parse
import xml.etree.ElementTree as ET

from checks import check, finish

location = sys.argv[2]
ENV = "http://www.w3.org/2002/06/soap-envelope"
ENC = "http://www.w3.org/2002/06/soap-encoding"


def call(body):
    url = urllib.parse.urlsplit(location)
    envelope = ('<?xml version="1.0" encoding="UTF-8"?><env:Envelope xmlns:env="%s" xmlns:enc="%s" '
                'xmlns:m="urn:zelm"><env:Body>%s</env:Body></env:Envelope>' % (ENV, ENC, body))
    connection = http.client.HTTPConnection(url.hostname, url.port, timeout=20)
    connection.request("POST", url.path, envelope.encode(), {"Content-Type": "application/soap+xml; charset=utf-8"})
    response = connection.getresponse()
    text = response.read().decode()
    connection.close()
    return response.status, response.getheader("Content-Type"), text


status, content_type, text = call("<m:Ping/>")
check("Ping status", status == 200, status)
check("Ping content type", content_type == "application/soap+xml; charset=utf-8", content_type)
result = ET.fromstring(text).find("{%s}Body/{urn:zelm}PingResponse/result" % ENV)
check("Ping result", result is not None and result.text == "0", text)

status, content_type, text = call("<m:UnregisterAlarm><alarmid>none</alarmid></m:UnregisterAlarm>")
check("fault status", status == 400, status)
check("fault content type", content_type == "application/soap+xml; charset=utf-8", content_type)
fault = ET.fromstring(text).find("{%s}Body/{%s}Fault" % (ENV, ENV))
check("fault element", fault is not None, text)
if fault is not None:
    value = fault.find("{%s}Code/{%s}Value" % (ENV, ENV))
    check("fault code", value is not None and value.text == "SOAP-ENV:Sender", text)
    reason = fault.find("{%s}Reason" % ENV)
    check("fault reason", reason is not None and reason.text ==
          "Invalid parameter: ALARMID does not match a valid active alarm", text)
    check("fault detail", fault.find("{%s}Detail" % ENV) is not None, text)
finish()

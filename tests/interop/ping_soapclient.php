<?php
// PHP SoapClient, fed the generated WSDL: Ping and a fault, in SOAP 1.1 and
// in SOAP 1.2 (the 2003/05 envelope namespace).
[$script, $wsdl, $location] = $argv;
$passed = $failed = 0;
function check($name, $ok, $detail = '') {
    global $passed, $failed;
    if ($ok) { $passed++; } else { $failed++; echo "FAIL $name $detail\n"; }
}

$versions = [
    'SOAP 1.1' => [SOAP_1_1, 'http://schemas.xmlsoap.org/soap/envelope/', 'text/xml; charset=utf-8', 'SOAP-ENV:Client', '500 Internal Server Error'],
    'SOAP 1.2' => [SOAP_1_2, 'http://www.w3.org/2003/05/soap-envelope', 'application/soap+xml; charset=utf-8', 'SOAP-ENV:Sender', '400 Bad Request'],
];
foreach ($versions as $name => [$version, $envelope, $type, $code, $status]) {
    $client = new SoapClient($wsdl, ['location' => $location, 'cache_wsdl' => WSDL_CACHE_NONE, 'exceptions' => true,
                                     'soap_version' => $version, 'trace' => true]);
    check("$name Ping", $client->Ping() === 0);
    check("$name envelope", str_contains($client->__getLastResponse(), "xmlns:SOAP-ENV=\"$envelope\""),
          $client->__getLastResponse());
    check("$name content type", str_contains($client->__getLastResponseHeaders(), "Content-Type: $type"),
          $client->__getLastResponseHeaders());
    try {
        $client->UnregisterAlarm('none');
        check("$name fault", false, 'no fault');
    } catch (SoapFault $fault) {
        check("$name fault code", $fault->faultcode === $code, $fault->faultcode);
        check("$name fault text", $fault->faultstring === "Invalid parameter: ALARMID does not match a valid active alarm",
              $fault->faultstring);
        check("$name fault detail", isset($fault->detail), $client->__getLastResponse());
        check("$name HTTP status", str_starts_with($client->__getLastResponseHeaders(), "HTTP/1.1 $status"),
              $client->__getLastResponseHeaders());
    }
}
echo "$passed passed, $failed failed\n";
exit($failed ? 1 : 0);

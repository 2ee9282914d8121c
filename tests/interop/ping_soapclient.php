<?php
// PHP SoapClient, fed the generated WSDL: Ping and a fault.
[$script, $wsdl, $location] = $argv;
$passed = $failed = 0;
function check($name, $ok, $detail = '') {
    global $passed, $failed;
    if ($ok) { $passed++; } else { $failed++; echo "FAIL $name $detail\n"; }
}

$client = new SoapClient($wsdl, ['location' => $location, 'cache_wsdl' => WSDL_CACHE_NONE, 'exceptions' => true]);
check('Ping', $client->Ping() === 0);
try {
    $client->UnregisterAlarm('none');
    check('fault', false, 'no fault');
} catch (SoapFault $fault) {
    check('fault', $fault->faultstring === "Invalid parameter: ALARMID does not match a valid active alarm", $fault->faultstring);
}
echo "$passed passed, $failed failed\n";
exit($failed ? 1 : 0);

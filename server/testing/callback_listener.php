<?php
// Test-only alarm listener for `php -S`: PHP's own SoapServer, fed the
// generated WSDL, records every notification as one JSON line in
// $ZELM_CALLBACK_DIR/received and answers as $ZELM_CALLBACK_DIR/answer says:
// a number (the renew it sends back), "fault", or "silent" (answers nothing
// for a while).
$dir = getenv('ZELM_CALLBACK_DIR');

class Listener
{
    public function AlarmNotification($result, $alarmid, $service, $value, $timestamp, $message)
    {
        global $dir;
        $line = json_encode(compact('result', 'alarmid', 'service', 'value', 'timestamp', 'message'));
        file_put_contents("$dir/received", $line . "\n", FILE_APPEND | LOCK_EX);
        $answer = trim((string)@file_get_contents("$dir/answer"));
        if ($answer === 'fault') {
            throw new SoapFault('Server', 'listener refuses');
        }
        if ($answer === 'silent') {
            sleep(4);
        }
        return (int)$answer;
    }
}

$server = new SoapServer(getenv('ZELM_WSDL'), ['cache_wsdl' => WSDL_CACHE_NONE]);
$server->setClass('Listener');
$server->handle();

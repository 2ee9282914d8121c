# Perl SOAP::Lite, fed the generated WSDL: Ping and a fault.
use strict;
use warnings;
use SOAP::Lite;

my ($wsdl, $location) = @ARGV;
my ($passed, $failed) = (0, 0);
sub check {
    my ($name, $ok, $detail) = @_;
    if ($ok) { $passed++ } else { $failed++; print "FAIL $name ", ($detail // ''), "\n" }
}

# The endpoint comes from the WSDL ($location is what it names).
# The generated stubs hand a fault only to on_fault, so keep it there.
my $fault;
my $service = SOAP::Lite->service("file:$wsdl")->on_fault(sub { $fault = $_[1]; return });
my $result = $service->Ping();
check('Ping', !$fault && defined $result && $result == 0, $fault);
$fault = undef;
$service->UnregisterAlarm('none');
check('fault', ref $fault && $fault->faultstring eq "Invalid parameter: ALARMID does not match a valid active alarm",
      ref $fault ? $fault->faultstring : ($fault // 'no fault'));
print "$passed passed, $failed failed\n";
exit($failed ? 1 : 0);

// The client side of the service's message layer in the controls' process:
// the generated calls and serializers, and the namespace table, here once.
#include "soapH.h"

#include "namespaces.nsmap"

#pragma once

#include "dialog_template.h"

// The main dialog's template: every control by the console's ids.
const DialogTemplate &server_dialog_template();

#pragma once

#include <wx/icon.h>

// The server's window and tray icon.
wxIcon ConsoleIcon();

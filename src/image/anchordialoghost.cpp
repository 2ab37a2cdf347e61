#include "anchordialoghost.h"

// Constant-initialised, so that an install during static initialisation is never undone.
AnchorDialogHost* AnchorDialogHost::current = nullptr;

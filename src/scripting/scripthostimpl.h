#ifndef SCRIPTHOSTIMPL_H
#define SCRIPTHOSTIMPL_H

// Makes the consoles, the default scripts and the interpreter's quoting the main window's
// script host. Call before the main window is built: it takes the script names while building
// its menu.
void installScriptHost();

#endif // SCRIPTHOSTIMPL_H

/*
 * Defines the shared host pointer, null until setInstance runs, and forceList.
 */
#include "windowhost.h"

WindowHost* WindowHost::current = nullptr;
bool WindowHost::forceList = false;

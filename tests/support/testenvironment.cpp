#include "testsupport.h"

#include <QCoreApplication>

// Every test program gets its own settings store and temporary folder as its application
// starts, so that none writes into the user's configuration, also one that never calls
// initTestEnvironment itself.
Q_COREAPP_STARTUP_FUNCTION(initTestEnvironment)

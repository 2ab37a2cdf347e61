#ifndef EXPORTTOOLS_H
#define EXPORTTOOLS_H

// Installs the menu entries and script commands of the export dialogs for datasets and group
// images, which the layers below reach only by name. The program and the window tests call it
// once at start-up.
void installExportTools();

#endif // EXPORTTOOLS_H

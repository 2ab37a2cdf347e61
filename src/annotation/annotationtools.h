#ifndef ANNOTATIONTOOLS_H
#define ANNOTATIONTOOLS_H

// Installs the menu entries and script commands of the colour-map editor and the view-setting
// dialogs, which the layers below reach only by name. The program and the window tests call it
// once at start-up.
void installAnnotationTools();

#endif // ANNOTATIONTOOLS_H

#ifndef ANALYSISTOOLS_H
#define ANALYSISTOOLS_H

// Installs the menu entries and script commands of the analysis windows: line scans, isolines,
// operations, statistics, segregation and morphology, which the layers below reach only by name.
// The program and the window tests call it once at start-up.
void installAnalysisTools();

#endif // ANALYSISTOOLS_H

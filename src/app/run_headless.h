#pragma once

namespace orvanta {

struct RunOptions;

// `orvanta --headless`: the start-up routine and every service without a window (no QML is
// loaded), with the headless front end on this process's terminal. Returns the exit status.
int runHeadless(int &argc, char **argv, const RunOptions &run);

} // namespace orvanta

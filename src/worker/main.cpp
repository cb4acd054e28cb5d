// xh-worker: the helper process in which the program parses invoice files
// and composes PDFs, so that a file that crashes or hangs a library ends
// this process and not the program. Started by the program, never by hand.
#include "isolation/worker_service.h"

int main(int argc, char** argv) { return xh::isolation::runWorker(argc, argv); }

// xh-invoice-cli: the program's loading, recognition and composition from a
// terminal, without a window. See README.md ("Command line").
#include "cli/cli.h"
#include "isolation/worker_service.h"

int main(int argc, char** argv) {
    // The worker pool starts this same executable as its workers.
    if (xh::isolation::isWorkerMode(argc, argv)) return xh::isolation::runWorker(argc, argv);
    return xh::cli::run(argc, argv);
}

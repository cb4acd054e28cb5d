// The worker with ways to misbehave on command, for the isolation tests
// only. A file (the path of a recognition or an OFD rendering, or the first
// file of a composition) that starts with one of these lines makes it:
//   "%XH-TEST-STALL <flag path>"  create the flag file, then never answer;
//   "%XH-TEST-HOG"                 ask for 3 GiB at once (beyond a test's limit);
//   "%XH-TEST-CRASH"               end at once, as a library that crashes does.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>

#include "base/fileio.h"
#include "isolation/worker_service.h"

namespace {

std::string firstLine(const xh::Json& header, xh::isolation::IncomingPayloads& payloads) {
    std::string head;
    std::string op = header.value("op", "");
    if (op == "recognize" || op == "renderOfd") {
        auto bytes = xh::readWholeFile(header.value("path", ""));
        if (bytes) head = *bytes;
    } else if (payloads.count() > 0) {
        if (auto first = payloads.await(0)) head = *first;
    }
    return head.substr(0, head.find('\n'));
}

void misbehave(const xh::Json& header, xh::isolation::IncomingPayloads& payloads) {
    std::string line = firstLine(header, payloads);
    const std::string stall = "%XH-TEST-STALL ";
    if (line.rfind(stall, 0) == 0) {
        std::ofstream(line.substr(stall.size())) << "stalled\n";
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (line == "%XH-TEST-HOG") {
        volatile char* hog = new char[std::size_t{3} << 30];
        hog[0] = 1;
        delete[] hog;
    }
    if (line == "%XH-TEST-CRASH") std::abort();
}

}  // namespace

int main(int argc, char** argv) { return xh::isolation::runWorker(argc, argv, misbehave); }

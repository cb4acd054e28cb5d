// A worker for the tests: takes its channel over exactly as the program's
// worker does (takeParentChannel), then answers commands. A message either
// way is a little-endian u32 length and that many bytes.
//   echo TEXT       prints noise on its standard output, then answers TEXT
//   args            answers its arguments, one per line
//   exit            exits with status 3 without answering
//   hang            never answers
//   limits          answers the limits of the job it runs in
//   priority        answers its priority class
//   allocate MB     commits and touches MB megabytes; answers "ok" or "failed"
//   pipe            answers the name of the pipe its standard input was
//   spawn           starts a worker of its own (this program), tells it to
//                   hang and answers its process id; that worker is never
//                   stopped explicitly
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/windows_text.h"
#include "platform/worker_process.h"

namespace {

using namespace xh::platform;

std::string pipeName(HANDLE handle) {
    alignas(FILE_NAME_INFO) char buffer[sizeof(FILE_NAME_INFO) + 1024 * sizeof(wchar_t)];
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer);
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, info, sizeof buffer)) {
        return "error " + std::to_string(GetLastError());
    }
    return toUtf8(std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t)));
}

std::string jobLimits() {
    BOOL inJob = FALSE;
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) || !inJob) return "no job";
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr)) {
        return "query failed " + std::to_string(GetLastError());
    }
    return "job flags " + std::to_string(limits.BasicLimitInformation.LimitFlags) + " memory " +
           std::to_string(limits.ProcessMemoryLimit);
}

std::string allocate(std::size_t megabytes) {
    std::size_t size = megabytes << 20;
    auto* block = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (block == nullptr) return "failed";
    for (std::size_t i = 0; i < size; i += 4096) block[i] = 1;
    VirtualFree(block, 0, MEM_RELEASE);
    return "ok";
}

}  // namespace

int main() {
    // Read before the channel is taken over: afterwards standard input is
    // the null device.
    std::string pipe = pipeName(GetStdHandle(STD_INPUT_HANDLE));
    auto channel = takeParentChannel();
    for (;;) {
        std::uint32_t size = 0;
        if (!channel->read(reinterpret_cast<char*>(&size), sizeof size)) return 0;
        std::string command(size, '\0');
        if (size > 0 && !channel->read(command.data(), size)) return 0;

        std::string answer;
        if (command.rfind("echo ", 0) == 0) {
            // Whatever a library prints must not reach the channel.
            std::printf("noise on stdout\n");
            std::fflush(stdout);
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "noise\n", 6, &written, nullptr);
            answer = command.substr(5);
        } else if (command == "args") {
            for (const auto& argument : commandLineArguments(0, nullptr)) answer += argument + "\n";
        } else if (command == "exit") {
            ExitProcess(3);
        } else if (command == "hang") {
            Sleep(INFINITE);
        } else if (command == "limits") {
            answer = jobLimits();
        } else if (command == "priority") {
            answer = std::to_string(GetPriorityClass(GetCurrentProcess()));
        } else if (command.rfind("allocate ", 0) == 0) {
            answer = allocate(std::stoul(command.substr(9)));
        } else if (command == "pipe") {
            answer = pipe;
        } else if (command == "spawn") {
            auto started = startWorkerProcess(executablePath(), {}, 0);
            std::string hang("\x04\0\0\0hang", 8);
            if (!started.ok()) {
                answer = "failed " + started.error();
            } else if ((*started)->send(hang, std::chrono::steady_clock::now() + std::chrono::seconds(30)) !=
                       Transfer::Done) {
                answer = "failed to send";
            } else {
                answer = std::to_string((*started)->id());
                started->release();  // left to the job object, as if this process crashed
            }
        } else {
            answer = "unknown command";
        }
        std::uint32_t answerSize = static_cast<std::uint32_t>(answer.size());
        if (!channel->write(std::string_view(reinterpret_cast<const char*>(&answerSize), sizeof answerSize)) ||
            !channel->write(answer)) {
            return 0;
        }
    }
}

/*
 * Gives the batch its POSIX side: command-line arguments, stop signals, terminal and priority
 * checks, a memory estimate, and finding the postergen program and directories on disk. Stop
 * signals use a self-pipe. catchStopSignals, called from startProgram, opens the pipe and installs
 * onStop, which records the signal and writes one byte. A loop can then wait on stopFd alongside
 * other descriptors, empty it with takeStopSignal, and read stopSignal and stopSignalCount.
 */
#include "batch/platform/machine.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The handler may run on any thread (the thumbnail threads too), so what it
// counts is atomic, and lock-free so that a handler may touch it.
int stopPipe[2] = {-1, -1};
std::atomic<int> lastStopSignal{0};
std::atomic<int> stopSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "written by signal handlers");

void onStop(int signal) {
  lastStopSignal = signal;
  ++stopSignals;
  const char byte = 1;
  const int saved = errno;
  // The pipe is non-blocking, so when it is full the byte is dropped and the handler does not
  // block. errno is restored because the interrupted code may be about to read it.
  [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
  errno = saved;
}

// True only for a regular file that this process may execute; directories and missing paths give
// false.
bool executable(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> startProgram(int argc, char** argv) {
  catchStopSignals();
  return std::vector<std::string>(argv + 1, argv + argc);
}

int exitStatusOnThisPlatform(int status) { return status; }

bool errorIsTerminal() { return isatty(STDERR_FILENO); }

void lowerThisThreadsPriority() {
#ifdef __linux__
  // Linux gives each thread a nice value of its own.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
#endif
}

int64_t availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    std::istringstream fields(line);
    std::string name;
    int64_t kib = 0;
    // MemAvailable is in KiB: a line "MemAvailable: 2048 kB" gives 2097152 bytes.
    if (fields >> name >> kib && name == "MemAvailable:") return kib * 1024;
  }
  // Used when /proc/meminfo is missing or has no MemAvailable line: free physical pages times the
  // page size.
  return static_cast<int64_t>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
}

// A choice with a slash is used as the path given. An empty choice first looks for postergen
// beside this program. Otherwise each PATH entry is tried with the choice, or with postergen, and
// an empty entry means the current directory. A relative result gets the working directory in
// front: with PATH "::/usr/bin" finding ./postergen, the result is "<cwd>/./postergen". An empty
// result means nothing was found.
std::string findPostergen(const std::string& choice) {
  std::string found;
  if (choice.find('/') != std::string::npos) {
    found = choice;
  } else if (choice.empty()) {
    char self[PATH_MAX];
    // readlink does not terminate the text, so only its first n bytes are used.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      const std::string path(self, static_cast<size_t>(n));
      const std::string beside = path.substr(0, path.rfind('/') + 1) + "postergen";
      if (executable(beside)) found = beside;
    }
  }
  const char* path = std::getenv("PATH");
  std::istringstream entries(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string entry; found.empty() && std::getline(entries, entry, ':');) {
    const std::string candidate =
        (entry.empty() ? "." : entry) + "/" + (choice.empty() ? "postergen" : choice);
    if (executable(candidate)) found = candidate;
  }
  if (found.empty() || !executable(found)) return "";
  if (found[0] == '/') return found;
  char here[PATH_MAX];
  return getcwd(here, sizeof here) ? std::string(here) + "/" + found : "";
}

std::string absoluteDirectory(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat info;
  // realpath resolves links and ".."; the result is kept only if it names an existing directory.
  if (!realpath(path.c_str(), resolved) || stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode))
    return "";
  return resolved;
}

void catchStopSignals() {
  // O_CLOEXEC keeps the pipe out of child programs. If the pipe cannot be made, no handler is
  // installed.
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  // sa_flags is left zero, so there is no SA_RESTART: a blocking call that one of these signals
  // interrupts fails with EINTR.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  // Writing to a closed pipe then fails with EPIPE instead of ending the program.
  signal(SIGPIPE, SIG_IGN);
}

int stopFd() { return stopPipe[0]; }

void takeStopSignal() {
  char bytes[64];
  // Empties the pipe so that the descriptor no longer reads as ready; the recorded signal and the
  // count are kept.
  while (read(stopPipe[0], bytes, sizeof bytes) > 0) {
  }
}

int stopSignal() { return lastStopSignal; }

int stopSignalCount() { return stopSignals; }

/*
 * Implements the batch's directory calls on POSIX, where each Directory holds a descriptor opened
 * with O_DIRECTORY and every name is resolved against it through the *at calls, so a path
 * component swapped for a link midway cannot redirect them. Where the header refuses links,
 * O_NOFOLLOW or AT_SYMLINK_NOFOLLOW is used. Failures become a Problem by reading errno, so
 * systemProblem has to run straight after the failing call. The joined path serves only messages
 * and a new Directory's path, never the system calls. removeTree recurses through openSubdirectory
 * and listDirectory, and moveFile falls back to copyWhole across file systems.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "batch/platform/directory.h"

namespace {

// Same name as on Windows, so both platforms guard the same file.
const char kLockName[] = ".postergen-batch.lock";

// Handle keeps an intptr_t; the descriptor is narrowed back to int for the calls.
int fdOf(const Directory& directory) { return static_cast<int>(directory.handle.get()); }
int fdOf(const Handle& handle) { return static_cast<int>(handle.get()); }

// The result is shown in messages or kept as a Directory's path; no call here opens a file through
// it.
std::string pathOf(const Directory& directory, const std::string& name) {
  return joinPath(directory.path, name);
}

}  // namespace

std::string joinPath(const std::string& directory, const std::string& name) {
  return directory + "/" + name;
}

void closeHandleValue(intptr_t value) { close(static_cast<int>(value)); }

// errno is read before the message is built, since building strings may allocate and change it.
Problem systemProblem(const std::string& what) {
  const int code = errno;
  return Problem{code, what + ": " + std::strerror(code)};
}

// Only these four codes count as worth a wait; every other code is a refusal.
bool wantOfResources(const Problem& problem) {
  return problem.code == EMFILE || problem.code == ENFILE || problem.code == EAGAIN ||
         problem.code == ENOMEM;
}

// O_CLOEXEC keeps the descriptor out of the postergen processes the batch starts.
Directory openDirectory(const std::string& path, Problem& problem) {
  Directory directory{path, Handle(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
  if (!directory) problem = systemProblem("cannot open the directory " + path);
  return directory;
}

// O_NOFOLLOW makes openat fail on a symbolic link, even one to a directory; the path is built
// first so a failure can name it.
Directory openSubdirectory(const Directory& parent, const std::string& name, Problem& problem) {
  Directory directory{
      pathOf(parent, name),
      Handle(openat(fdOf(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))};
  if (!directory) problem = systemProblem("cannot open the directory " + directory.path);
  return directory;
}

// Mode 0700 is further narrowed by the umask; the new directory is then reopened without following
// links and checked by fstat on that very descriptor.
Directory makePrivateDirectory(const Directory& parent, const std::string& name, Problem& problem) {
  const std::string path = pathOf(parent, name);
  if (mkdirat(fdOf(parent), name.c_str(), 0700) != 0) {
    problem = systemProblem("cannot create " + path);
    return Directory();
  }
  Directory made{path, Handle(openat(fdOf(parent), name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))};
  struct stat info;
  if (!made || fstat(fdOf(made), &info) != 0) {
    problem = systemProblem("cannot open " + path);
    return Directory();
  }
  // Swapped between the two calls for somebody else's directory.
  if (info.st_uid != geteuid() || (info.st_mode & 0077) != 0) {
    // EPERM marks it as a refusal, not a want of resources.
    problem = Problem{EPERM, path + " was replaced while it was being made"};
    return Directory();
  }
  return made;
}

// Mode 0777 narrowed by the umask gives the permissions new files get; EEXIST is accepted so an
// existing entry is simply opened, and openSubdirectory then refuses a link or a non-directory.
Directory openOrMakeSubdirectory(const Directory& parent, const std::string& name,
                                 Problem& problem) {
  if (mkdirat(fdOf(parent), name.c_str(), 0777) != 0 && errno != EEXIST) {
    problem = systemProblem("cannot create " + pathOf(parent, name));
    return Directory();
  }
  return openSubdirectory(parent, name, problem);
}

// Nothing at name means nothing to clear; a link is never S_ISDIR under AT_SYMLINK_NOFOLLOW, so it
// is refused along with any directory of another user.
Problem clearLeftover(const Directory& parent, const std::string& name) {
  struct stat info;
  if (fstatat(fdOf(parent), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Problem{} : systemProblem("cannot look at " + pathOf(parent, name));
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid())
    return Problem{EEXIST, pathOf(parent, name) +
                               " is in the way: it is not a directory that postergen-batch made; "
                               "move it aside"};
  removeTree(parent, name);
  return Problem{};
}

// O_EXCL with O_CREAT fails on any existing name, a dangling link included; mode 0644 is narrowed
// by the umask.
Handle createFile(const Directory& directory, const std::string& name, Problem& problem) {
  Handle fd(openat(fdOf(directory), name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0644));
  if (!fd) problem = systemProblem("cannot create " + pathOf(directory, name));
  return fd;
}

// Partial writes are continued: if 100 bytes are asked for and write takes 60, the next call
// writes the remaining 40 from offset 60.
Problem writeAll(const Handle& file, const std::string& text, const std::string& shownAs) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fdOf(file), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemProblem("cannot write " + shownAs);
    done += static_cast<size_t>(n);
  }
  return Problem{};
}

Problem writeNewFile(const Directory& directory, const std::string& name, const std::string& text) {
  Problem problem;
  Handle fd = createFile(directory, name, problem);
  if (!fd) return problem;
  problem = writeAll(fd, text, pathOf(directory, name));
  // Some file systems report a failed write only on close, so its result counts; release keeps the
  // Handle from closing the descriptor a second time.
  if (!problem && close(static_cast<int>(fd.release())) != 0)
    problem = systemProblem("cannot write " + pathOf(directory, name));
  return problem;
}

// Flag 0 follows links, so a dangling link is kMissing and a socket is kOther.
FileKind kindOf(const Directory& directory, const std::string& name) {
  struct stat info;
  if (fstatat(fdOf(directory), name.c_str(), &info, 0) != 0) return FileKind::kMissing;
  if (S_ISREG(info.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(info.st_mode)) return FileKind::kDirectory;
  if (S_ISFIFO(info.st_mode)) return FileKind::kFifo;
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return FileKind::kDevice;
  return FileKind::kOther;
}

bool modifiedTime(const Directory& directory, const std::string& name, int64_t& nanoseconds) {
  struct stat info;
  if (fstatat(fdOf(directory), name.c_str(), &info, 0) != 0) return false;
  // For example 3 seconds and 5 nanoseconds give 3000000005.
  nanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return true;
}

// A link to a regular file gives false, since the link itself is examined.
bool isRegularFile(const Directory& directory, const std::string& name) {
  struct stat info;
  return fstatat(fdOf(directory), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode);
}

// O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; fstat on the opened
// descriptor checks the very file that was opened.
std::FILE* openRegularFile(const Directory& directory, const std::string& name, bool followLinks) {
  Handle fd(openat(fdOf(directory), name.c_str(),
                   O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW)));
  struct stat info;
  if (!fd || fstat(fdOf(fd), &info) != 0) return nullptr;
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  // On success the FILE owns the descriptor; on failure the Handle closes it.
  std::FILE* file = fdopen(fdOf(fd), "rb");
  if (file) fd.release();
  return file;
}

std::vector<std::string> listDirectory(const Directory& directory, const std::string& name) {
  std::vector<std::string> entries;
  // readdir takes the descriptor over, so the caller's stays its own.
  const int fd =
      openat(fdOf(directory), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A missing name, a link or a non-directory all give an empty list, the same as an empty
  // directory.
  if (fd < 0) return entries;
  DIR* listing = fdopendir(fd);
  if (!listing) {
    close(fd);
    return entries;
  }
  // The loop ends at the end of the listing and on a read error alike.
  while (const dirent* entry = readdir(listing)) {
    const std::string entryName = entry->d_name;
    if (entryName != "." && entryName != "..") entries.push_back(entryName);
  }
  closedir(listing);
  return entries;
}

// Unlinking comes first; EISDIR or EPERM mean a directory, any other failure such as ENOENT ends
// here, and errors further down are ignored, so what cannot be removed stays.
void removeTree(const Directory& parent, const std::string& name) {
  if (unlinkat(fdOf(parent), name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  Problem ignored;
  const Directory inside = openSubdirectory(parent, name, ignored);
  if (!inside) return;
  for (const std::string& entry : listDirectory(inside, ".")) removeTree(inside, entry);
  unlinkat(fdOf(parent), name.c_str(), AT_REMOVEDIR);
}

// The target text is stored as given; an existing name makes it fail.
Problem linkTo(const Directory& directory, const std::string& name, const std::string& target) {
  if (symlinkat(target.c_str(), fdOf(directory), name.c_str()) != 0)
    return systemProblem("cannot link " + pathOf(directory, name));
  return Problem{};
}

// The buffer is one byte longer than target, so a longer link shows up: for target "/a/b" (4
// bytes), a link to "/a/bc" reads 5 and does not match; readlinkat adds no terminator and gives -1
// for a non-link.
bool linksTo(const Directory& directory, const std::string& name, const std::string& target) {
  std::string read(target.size() + 1, '\0');
  const ssize_t n = readlinkat(fdOf(directory), name.c_str(), read.data(), read.size());
  return n == static_cast<ssize_t>(target.size()) && read.compare(0, target.size(), target) == 0;
}

// renameat replaces an existing destination; only EXDEV, a move across file systems, falls back to
// copying, and the source is unlinked only after the copy succeeded.
Problem moveFile(const Directory& fromDirectory, const std::string& from,
                 const Directory& toDirectory, const std::string& to) {
  if (renameat(fdOf(fromDirectory), from.c_str(), fdOf(toDirectory), to.c_str()) == 0)
    return Problem{};
  if (errno != EXDEV) return systemProblem("cannot move it to " + pathOf(toDirectory, to));
  const Problem problem = copyWhole(fromDirectory, from, toDirectory, to);
  if (!problem) unlinkat(fdOf(fromDirectory), from.c_str(), 0);
  return problem;
}

// No O_EXCL, so a lock file left by an earlier batch is reused; the fcntl lock, not the file, is
// what a holder has.
Handle lockDirectory(const Directory& directory, Problem& problem) {
  const std::string shownAs = directory.path + " (" + kLockName + ")";
  Handle fd(openat(fdOf(directory), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  // Where nobody may write, no batch can either: there is nothing to guard.
  if (!fd && (errno == EROFS || errno == EACCES)) return fd;
  if (!fd) {
    problem = systemProblem("cannot lock " + shownAs);
    return fd;
  }
  // Zeroed l_start and l_len cover the whole file.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fdOf(fd), F_SETLK, &lock) == 0) return fd;
  // EACCES or EAGAIN mean another process holds a conflicting lock.
  if (errno != EACCES && errno != EAGAIN) {
    problem = systemProblem("cannot lock " + shownAs);
    return Handle();
  }
  std::string holder;
  // F_GETLK fills in the holder's process ID; if the lock was released in between, l_type is
  // F_UNLCK and no ID is shown.
  if (fcntl(fdOf(fd), F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
    holder = " (process " + std::to_string(lock.l_pid) + ")";
  problem = Problem{EAGAIN, directory.path + " is in use by another postergen-batch" + holder};
  return Handle();
}

// Windows has no *at calls: a Directory is a handle opened without
// FILE_SHARE_DELETE, which keeps the directory from being renamed, removed
// or replaced while the batch holds it, and names are joined to its path.
// Every call is a wide one, so paths in any script work.
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "batch/platform/directory.h"
#include "platform/text_win32.h"

namespace {

// Same name as on POSIX, so both platforms guard the same file.
const char kLockName[] = ".postergen-batch.lock";

// Handle keeps the HANDLE as an intptr_t.
HANDLE handleOf(const Handle& handle) { return reinterpret_cast<HANDLE>(handle.get()); }

// "." stands for the directory itself, so removeTree can list a directory by its own path rather
// than by a trailing "\.".
std::string pathOf(const Directory& directory, const std::string& name) {
  return name == "." ? directory.path : joinPath(directory.path, name);
}

// Every path goes to the wide calls, converted from UTF-8 by widen.
std::wstring widePath(const Directory& directory, const std::string& name) {
  return widen(pathOf(directory, name));
}

// The code is passed in so lockDirectory can use the one it saved before later calls overwrite the
// last error.
Problem problemOf(DWORD code, const std::string& what) {
  return Problem{static_cast<int>(code), what + ": " + systemMessage(code)};
}

// INVALID_FILE_ATTRIBUTES when the name is missing or cannot be examined; callers test
// FILE_ATTRIBUTE_REPARSE_POINT in the result for links.
DWORD attributesOf(const Directory& directory, const std::string& name) {
  return GetFileAttributesW(widePath(directory, name).c_str());
}

// Any reparse point counts, so symbolic links and junctions are treated alike.
bool isLinkOrDirectory(DWORD attributes) {
  return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
}

// FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all; with followLinks false,
// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the attribute check below then refuses.
Directory openDirectoryAt(const std::string& path, bool followLinks, Problem& problem) {
  HANDLE handle = CreateFileW(
      widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  // INVALID_HANDLE_VALUE converts to -1, which is Handle::kNone, so a failed open yields a false
  // Directory; wrapping at once also closes the handle on every later path.
  Directory directory{path, Handle(reinterpret_cast<intptr_t>(handle))};
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE) {
    problem = systemProblem("cannot open the directory " + path);
  } else if (!GetFileInformationByHandle(handle, &info) ||
             !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
             (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    // Assigning an empty Directory closes the handle just opened.
    problem = Problem{ERROR_DIRECTORY, path + " is not a directory"};
    directory = Directory();
  }
  return directory;
}

// CREATE_NEW fails on any existing name, and FILE_FLAG_OPEN_REPARSE_POINT keeps a link at that
// name from being followed; FILE_SHARE_READ lets others read but not write or delete while the
// file is open.
Handle createNew(const std::wstring& path, DWORD access) {
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return handle == INVALID_HANDLE_VALUE ? Handle() : Handle(reinterpret_cast<intptr_t>(handle));
}

}  // namespace

std::string joinPath(const std::string& directory, const std::string& name) {
  return directory + "\\" + name;
}

void closeHandleValue(intptr_t value) { CloseHandle(reinterpret_cast<HANDLE>(value)); }

// GetLastError must be read straight after the failing call, before anything else resets it.
Problem systemProblem(const std::string& what) { return problemOf(GetLastError(), what); }

// Only these codes count as worth a wait; every other code is a refusal.
bool wantOfResources(const Problem& problem) {
  switch (problem.code) {
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT: return true;
    default: return false;
  }
}

Directory openDirectory(const std::string& path, Problem& problem) {
  return openDirectoryAt(path, true, problem);
}

// Links are refused, as on POSIX.
Directory openSubdirectory(const Directory& parent, const std::string& name, Problem& problem) {
  return openDirectoryAt(pathOf(parent, name), false, problem);
}

// A null security argument gives the directory default security; it is then reopened by
// openSubdirectory, which refuses a link or a non-directory at the name.
Directory makePrivateDirectory(const Directory& parent, const std::string& name, Problem& problem) {
  if (!CreateDirectoryW(widePath(parent, name).c_str(), nullptr)) {
    problem = systemProblem("cannot create " + pathOf(parent, name));
    return Directory();
  }
  return openSubdirectory(parent, name, problem);
}

// ERROR_ALREADY_EXISTS is accepted even when the name is a file; openSubdirectory then fails with
// "is not a directory".
Directory openOrMakeSubdirectory(const Directory& parent, const std::string& name,
                                 Problem& problem) {
  if (!CreateDirectoryW(widePath(parent, name).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    problem = systemProblem("cannot create " + pathOf(parent, name));
    return Directory();
  }
  return openSubdirectory(parent, name, problem);
}

// Missing means nothing to clear; a file, a link or a junction is refused, and unlike on POSIX no
// owner is checked.
Problem clearLeftover(const Directory& parent, const std::string& name) {
  const DWORD attributes = attributesOf(parent, name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return Problem{};
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Problem{ERROR_ALREADY_EXISTS,
                   pathOf(parent, name) +
                       " is in the way: it is not a directory that postergen-batch made; move it "
                       "aside"};
  removeTree(parent, name);
  return Problem{};
}

// FILE_APPEND_DATA gives append-only access.
Handle createFile(const Directory& directory, const std::string& name, Problem& problem) {
  Handle file = createNew(widePath(directory, name), FILE_APPEND_DATA);
  if (!file) problem = systemProblem("cannot create " + pathOf(directory, name));
  return file;
}

// WriteFile takes a DWORD count, so text is written at most 1 << 30 bytes at a time: 3 GiB goes as
// three writes of 1 GiB.
Problem writeAll(const Handle& file, const std::string& text, const std::string& shownAs) {
  for (size_t done = 0; done < text.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 30));
    if (!WriteFile(handleOf(file), text.data() + done, chunk, &written, nullptr))
      return systemProblem("cannot write " + shownAs);
    done += written;
  }
  return Problem{};
}

// The Handle closes the file when it goes, and that close's result is not examined.
Problem writeNewFile(const Directory& directory, const std::string& name, const std::string& text) {
  Problem problem;
  const Handle file = createFile(directory, name, problem);
  return file ? writeAll(file, text, pathOf(directory, name)) : problem;
}

// There is no FIFO kind here: everything not a directory or a device, links to files included, is
// kRegular.
FileKind kindOf(const Directory& directory, const std::string& name) {
  const DWORD attributes = attributesOf(directory, name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::kDevice;
  return FileKind::kRegular;
}

// FILETIME counts 100-nanosecond ticks since 1601, so 10 ticks become 1000 nanoseconds.
bool modifiedTime(const Directory& directory, const std::string& name, int64_t& nanoseconds) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(widePath(directory, name).c_str(), GetFileExInfoStandard, &data))
    return false;
  const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
  nanoseconds = static_cast<int64_t>(ticks) * 100;
  return true;
}

// A link to a file carries the reparse attribute and so gives false.
bool isRegularFile(const Directory& directory, const std::string& name) {
  const DWORD attributes = attributesOf(directory, name);
  return attributes != INVALID_FILE_ATTRIBUTES && !isLinkOrDirectory(attributes);
}

// The checks work on attributes by path and then _wfopen opens that path; errno takes POSIX codes
// so callers read failures as on POSIX.
std::FILE* openRegularFile(const Directory& directory, const std::string& name, bool followLinks) {
  const DWORD attributes = attributesOf(directory, name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    errno = ENOENT;
    return nullptr;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(widePath(directory, name).c_str(), L"rb");
}

// The pattern path\* lists every entry; a missing or unreadable directory gives an empty list.
std::vector<std::string> listDirectory(const Directory& directory, const std::string& name) {
  std::vector<std::string> entries;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((widePath(directory, name) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::string entry = narrow(found.cFileName);
    if (entry != "." && entry != "..") entries.push_back(entry);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entries;
}

// Works by path alone, and the read-only attribute is cleared first because DeleteFileW refuses
// read-only files.
void removeTree(const Directory& parent, const std::string& name) {
  const std::wstring path = widePath(parent, name);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (attributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    DeleteFileW(path.c_str());
    return;
  }
  // A link to a directory goes by itself, with nothing it points to.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // An empty Handle is enough, since every call below only joins names to the path.
    const Directory inside{pathOf(parent, name), Handle()};
    for (const std::string& entry : listDirectory(inside, ".")) removeTree(inside, entry);
  }
  RemoveDirectoryW(path.c_str());
}

// A hard link is tried first; the copy is made with TRUE so an existing name is never overwritten.
Problem linkTo(const Directory& directory, const std::string& name, const std::string& target) {
  const std::wstring link = widePath(directory, name);
  if (CreateHardLinkW(link.c_str(), widen(target).c_str(), nullptr)) return Problem{};
  // FAT and exFAT have no hard links, nor has one volume to another.
  if (CopyFileW(widen(target).c_str(), link.c_str(), TRUE)) return Problem{};
  return systemProblem("cannot link or copy " + target + " to " + pathOf(directory, name));
}

// identify opens only attributes, with every sharing mode and without following a link, so it does
// not disturb handles others hold; a matching volume serial and file index means the same file, a
// hard link.
bool linksTo(const Directory& directory, const std::string& name, const std::string& target) {
  const auto identify = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
  };
  BY_HANDLE_FILE_INFORMATION link{}, original{};
  if (!identify(widePath(directory, name), link) || !identify(widen(target), original))
    return false;
  if (link.dwVolumeSerialNumber == original.dwVolumeSerialNumber &&
      link.nFileIndexHigh == original.nFileIndexHigh &&
      link.nFileIndexLow == original.nFileIndexLow)
    return true;
  // Otherwise the name is taken for a copy when size and last write time agree.
  return link.nFileSizeHigh == original.nFileSizeHigh &&
         link.nFileSizeLow == original.nFileSizeLow &&
         CompareFileTime(&link.ftLastWriteTime, &original.ftLastWriteTime) == 0;
}

// MOVEFILE_REPLACE_EXISTING overwrites the destination and MOVEFILE_WRITE_THROUGH returns only
// once the move is flushed; without MOVEFILE_COPY_ALLOWED a move across volumes fails with
// ERROR_NOT_SAME_DEVICE, which leads to copyWhole.
Problem moveFile(const Directory& fromDirectory, const std::string& from,
                 const Directory& toDirectory, const std::string& to) {
  const std::wstring source = widePath(fromDirectory, from);
  if (MoveFileExW(source.c_str(), widePath(toDirectory, to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Problem{};
  if (GetLastError() != ERROR_NOT_SAME_DEVICE)
    return systemProblem("cannot move it to " + pathOf(toDirectory, to));
  const Problem problem = copyWhole(fromDirectory, from, toDirectory, to);
  if (!problem) DeleteFileW(source.c_str());
  return problem;
}

// The sharing mode is the lock: while this handle is open another open for writing fails with
// ERROR_SHARING_VIOLATION, and closing the handle, as the process ends, releases it.
Handle lockDirectory(const Directory& directory, Problem& problem) {
  const std::wstring path = widePath(directory, kLockName);
  // Others may read who holds it, but nobody else may open it for writing.
  HANDLE lock = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (lock != INVALID_HANDLE_VALUE) {
    Handle held(reinterpret_cast<intptr_t>(lock));
    // Truncating first keeps a longer process ID left by an earlier holder from leaving stray
    // digits after the new one.
    SetFilePointer(lock, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(lock);
    writeAll(held, std::to_string(GetCurrentProcessId()) + "\n", kLockName);
    return held;
  }
  // Saved before any other call overwrites it.
  const DWORD error = GetLastError();
  // Where nobody may write, no batch can either: there is nothing to guard.
  if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) return Handle();
  if (error != ERROR_SHARING_VIOLATION) {
    problem = problemOf(error, "cannot lock " + directory.path + " (" + kLockName + ")");
    return Handle();
  }
  std::string holder;
  // The holder's FILE_SHARE_READ allows this read; atol above zero keeps an empty or garbled file
  // from naming a process.
  if (std::FILE* file = _wfopen(path.c_str(), L"rb")) {
    char digits[32] = "";
    if (std::fgets(digits, sizeof digits, file) && std::atol(digits) > 0)
      holder = " (process " + std::to_string(std::atol(digits)) + ")";
    std::fclose(file);
  }
  // The code is ERROR_SHARING_VIOLATION, which wantOfResources does not count as a want of
  // resources.
  problem = Problem{static_cast<int>(error),
                    directory.path + " is in use by another postergen-batch" + holder};
  return Handle();
}

// Win32 implementation of the platform layer.
//
// Descriptors are the C runtime's int descriptors; where the system needs a
// HANDLE it is taken from the descriptor. Errors are kept as Win32 codes so
// that their text comes from FormatMessageW.
#include "platform.h"
#include "std_streams.h"
#include "win32_local.h"

#include <windows.h>
#include <aclapi.h>
#include <winternl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <share.h>
#include <string>
#include <sys/stat.h>

namespace {

DWORD last_error = 0;       // captured where a call failed
bool refusal_lasts = false; // the last open's access denied is the file's own

// A Win32 call failed: its own code is in GetLastError.
int fail_win()
{
    last_error = GetLastError();
    if (last_error == 0) last_error = ERROR_GEN_FAILURE;
    return 0;
}

// The runtime's codes for failures that reach no system call.
DWORD win_code_for_errno(int e)
{
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EMFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// A runtime call failed. The runtime keeps the system's code in the last
// error when a system call failed under it (cleared before the call by
// begin_crt); otherwise only errno says what went wrong.
void begin_crt()
{
    SetLastError(0);
}
int fail_crt()
{
    last_error = GetLastError();
    if (last_error == 0) last_error = win_code_for_errno(errno);
    return 0;
}

// Null paths and closed descriptors would reach the runtime's
// invalid-parameter handler; they fail here as the system would fail them.
int invalid_parameter()
{
    last_error = ERROR_INVALID_PARAMETER;
    return 0;
}
int invalid_handle()
{
    last_error = ERROR_INVALID_HANDLE;
    return 0;
}

// What each open descriptor names, so that its volume is asked once per path.
std::map<int, std::wstring> open_paths;

HANDLE handle_of(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

std::uint64_t join64(DWORD high, DWORD low)
{
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::uint64_t from_file_time(const FILETIME& ft)
{
    return join64(ft.dwHighDateTime, ft.dwLowDateTime);
}

// A \\?\ path reaches the file system as it is, without the system's
// reading of its separators, so the doubled one that a directory given with
// a trailing backslash leaves before a file name would name an empty part:
// it is passed as one. Other paths the system reads itself.
std::wstring system_path(const kelo_wide* path)
{
    std::wstring p(path);
    if (p.compare(0, 4, L"\\\\?\\") != 0) return p;
    std::wstring out = p.substr(0, 4);
    for (std::size_t i = 4; i < p.size(); i++)
        if (p[i] != L'\\' || out.back() != L'\\') out += p[i];
    return out;
}

int w_exists(const kelo_wide* path)
{
    return path && GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

int w_rename(const kelo_wide* from, const kelo_wide* to)
{
    if (!from || !to) return invalid_parameter();
    return MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 1
               : fail_win();
}

// After a failed open: access denied to a directory or, for a writer, to a
// read-only file will not pass, so it is not worth waiting for.
void note_refusal(const kelo_wide* path, bool writes)
{
    refusal_lasts = false;
    if (last_error != ERROR_ACCESS_DENIED) return;
    DWORD a = GetFileAttributesW(path);
    refusal_lasts =
        a != INVALID_FILE_ATTRIBUTES && ((a & FILE_ATTRIBUTE_DIRECTORY) || (writes && (a & FILE_ATTRIBUTE_READONLY)));
}

// 1 when a file of this type may be used: a disk file always, a character
// device (NUL) only where char_ok; never a pipe, whose reads would block.
int type_allowed(HANDLE h, bool char_ok)
{
    DWORD type = GetFileType(h);
    if (type == FILE_TYPE_DISK || (char_ok && type == FILE_TYPE_CHAR)) return 1;
    last_error = ERROR_NOT_SUPPORTED;
    return 0;
}

int w_sync(int fd)
{
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return invalid_parameter();
    return FlushFileBuffers(h) ? 1 : fail_win();
}

int w_sync_dir(const kelo_wide*)
{
    return 1;
}

// 1 when the path itself, not what it leads to, is a symbolic link or a
// mount point (the path's attributes are the link's own); refused then, with
// the system's word for a name it will not resolve. Other reparse points
// (cloud placeholders, deduplicated files) are files of their own.
int refused_as_link(const kelo_wide* path)
{
    DWORD a = GetFileAttributesW(path);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(path, &d);
    if (h != INVALID_HANDLE_VALUE) {
        FindClose(h);
        if (d.dwReserved0 != IO_REPARSE_TAG_SYMLINK && d.dwReserved0 != IO_REPARSE_TAG_MOUNT_POINT) return 0;
    }
    last_error = ERROR_CANT_RESOLVE_FILENAME;
    return 1;
}

// Store files share reading, writing and deleting: a program that asks for
// delete access to move, replace or quarantine a file (a sync, backup or
// scanning tool) neither fails our call nor is refused by it. The runtime's
// own opens cannot share deleting, so the handle is opened here and given a
// descriptor afterwards.
const DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int w_open(const kelo_wide* given, int mode)
{
    if (!given) return invalid_parameter() - 1;
    const std::wstring sys = system_path(given);
    const wchar_t* path = sys.c_str();
    int base = mode & ~PLAT_FOLLOW_LINK;
    DWORD access = base == PLAT_READ_ONLY                                 ? GENERIC_READ
                   : base == PLAT_WRITE_CREATE || base == PLAT_CREATE_NEW ? GENERIC_WRITE
                                                                          : GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = base == PLAT_READ_ONLY || base == PLAT_READ_WRITE ? OPEN_EXISTING
                        : base == PLAT_CREATE_NEW                         ? CREATE_NEW
                                                                          : OPEN_ALWAYS;
    // A new file is never a link: the create fails on any name taken.
    if (!(mode & PLAT_FOLLOW_LINK) && base != PLAT_CREATE_NEW && refused_as_link(path)) return -1;
    // No security attributes: the handle is not inherited by child processes.
    HANDLE h = CreateFileW(path, access, share_everything, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail_win();
        note_refusal(path, base != PLAT_READ_ONLY);
        return -1;
    }
    // Store files are disk files.
    if (!type_allowed(h, false)) {
        CloseHandle(h);
        return -1;
    }
    begin_crt();
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), (base == PLAT_READ_ONLY ? _O_RDONLY : 0) | _O_NOINHERIT);
    if (fd < 0) {
        fail_crt();
        CloseHandle(h);
        return -1;
    }
    open_paths[fd] = given;
    return fd;
}

std::int64_t w_seek(int fd, std::int64_t ofs, int whence)
{
    if (fd < 0) return invalid_handle() - 1;
    int w = whence == PLAT_SEEK_SET ? SEEK_SET : whence == PLAT_SEEK_CUR ? SEEK_CUR : SEEK_END;
    begin_crt();
    __int64 r = _lseeki64(fd, ofs, w);
    if (r < 0) {
        fail_crt();
        return -1;
    }
    return r;
}

// The runtime counts in unsigned int; larger requests go in pieces.
const std::size_t max_piece = 1u << 30;

std::int64_t w_read(int fd, void* buf, std::size_t n)
{
    if (fd < 0) return invalid_handle() - 1;
    std::size_t done = 0;
    while (done < n) {
        std::size_t piece = n - done < max_piece ? n - done : max_piece;
        begin_crt();
        int r = _read(fd, static_cast<char*>(buf) + done, static_cast<unsigned>(piece));
        if (r < 0) {
            fail_crt();
            return -1;
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t w_write(int fd, const void* buf, std::size_t n)
{
    if (fd < 0) return invalid_handle();
    std::size_t done = 0;
    while (done < n) {
        std::size_t piece = n - done < max_piece ? n - done : max_piece;
        begin_crt();
        int r = _write(fd, static_cast<const char*>(buf) + done, static_cast<unsigned>(piece));
        if (r <= 0) {
            if (r == 0) errno = ENOSPC; // no progress: the disk is full
            fail_crt();
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(done);
}

OVERLAPPED at_offset(std::int64_t ofs)
{
    OVERLAPPED o;
    std::memset(&o, 0, sizeof o);
    o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(ofs) & 0xffffffffu);
    o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(ofs) >> 32);
    return o;
}

// ReadFile and WriteFile with an offset: on a handle opened for synchronous
// use they move the file position too, which no caller relies on.
std::int64_t w_pread(int fd, void* buf, std::size_t n, std::int64_t ofs)
{
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return invalid_handle() - 1;
    std::size_t done = 0;
    while (done < n) {
        std::size_t piece = n - done < max_piece ? n - done : max_piece;
        OVERLAPPED o = at_offset(ofs + static_cast<std::int64_t>(done));
        DWORD got = 0;
        if (!ReadFile(h, static_cast<char*>(buf) + done, static_cast<DWORD>(piece), &got, &o)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            fail_win();
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t w_pwrite(int fd, const void* buf, std::size_t n, std::int64_t ofs)
{
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return invalid_handle();
    std::size_t done = 0;
    while (done < n) {
        std::size_t piece = n - done < max_piece ? n - done : max_piece;
        OVERLAPPED o = at_offset(ofs + static_cast<std::int64_t>(done));
        DWORD put = 0;
        if (!WriteFile(h, static_cast<const char*>(buf) + done, static_cast<DWORD>(piece), &put, &o)) {
            fail_win();
            break;
        }
        if (put == 0) {
            // No progress: the disk is full.
            last_error = ERROR_DISK_FULL;
            break;
        }
        done += put;
    }
    return static_cast<std::int64_t>(done);
}

// Windows has no such hint for a file already open: its read-ahead follows
// the reads themselves.
int w_will_need(int)
{
    return 1;
}

int w_last_missing()
{
    return last_error == ERROR_FILE_NOT_FOUND || last_error == ERROR_PATH_NOT_FOUND;
}

int w_last_busy()
{
    // What a scanner, a backup copy or another writer of the log causes; a
    // file that is being deleted says access denied for a moment too.
    if (last_error == ERROR_ACCESS_DENIED) return !refusal_lasts;
    return last_error == ERROR_SHARING_VIOLATION || last_error == ERROR_LOCK_VIOLATION;
}

void w_sleep_ms(std::uint32_t ms)
{
    Sleep(ms);
}

int w_truncate(int fd, std::int64_t size)
{
    if (fd < 0) return invalid_handle();
    begin_crt();
    return _chsize_s(fd, size) == 0 ? 1 : fail_crt();
}

int w_close(int fd)
{
    if (fd < 0) return invalid_handle();
    // _close frees the descriptor whatever CloseHandle says, and reports
    // its failure (a write error deferred to the close) as -1.
    open_paths.erase(fd);
    begin_crt();
    return _close(fd) == 0 ? 1 : fail_crt();
}

// A handle's last-write time, size and kind, from the two queries that give
// them without asking the volume anything (GetFileInformationByHandle asks
// for its serial number, which under Wine costs more than an open).
int basic_facts(HANDLE h, FILE_BASIC_INFO* basic, FILE_STANDARD_INFO* standard)
{
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, basic, sizeof *basic)) return fail_win();
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, standard, sizeof *standard)) return fail_win();
    return 1;
}

// The file's index on its volume: the one query that gives it and nothing
// else is ntdll's (FileInternalInformation), always loaded in a process.
typedef LONG(NTAPI* query_file_fn)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
const int file_internal_information = 6;

int file_index(HANDLE h, std::uint64_t* index)
{
    static query_file_fn query = reinterpret_cast<query_file_fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    IO_STATUS_BLOCK io;
    LARGE_INTEGER got;
    if (query && query(h, &io, &got, sizeof got, file_internal_information) >= 0) {
        *index = static_cast<std::uint64_t>(got.QuadPart);
        return 1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return fail_win();
    *index = join64(info.nFileIndexHigh, info.nFileIndexLow);
    return 1;
}

// The volume serial number of each path, asked once: a path's volume does
// not change between calls, and the question is the dear one.
std::map<std::wstring, std::uint64_t> volume_of_path;

int volume_serial(int fd, HANDLE h, std::uint64_t* serial)
{
    auto named = open_paths.find(fd);
    if (named != open_paths.end()) {
        auto known = volume_of_path.find(named->second);
        if (known != volume_of_path.end()) {
            *serial = known->second;
            return 1;
        }
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return fail_win();
    *serial = info.dwVolumeSerialNumber;
    if (named != open_paths.end()) volume_of_path[named->second] = *serial;
    return 1;
}

int w_facts(int fd, plat_file_facts* out)
{
    HANDLE h = handle_of(fd);
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!basic_facts(h, &basic, &standard) || !file_index(h, &out->index) || !volume_serial(fd, h, &out->volume))
        return 0;
    out->size = static_cast<std::int64_t>(standard.EndOfFile.QuadPart);
    out->write_time = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
    return 1;
}

// 1 when the volume of the file open on h gives its files an index that
// stays theirs (NTFS, ReFS: a file can be opened by it). FAT's index follows
// the directory entry, which a file renamed into the name may take over.
// Asked once per path.
std::map<std::wstring, bool> stable_index_of_path;

bool stable_index(const kelo_wide* path, HANDLE h)
{
    auto known = stable_index_of_path.find(path);
    if (known != stable_index_of_path.end()) return known->second;
    DWORD flags = 0;
    bool stable = GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
                  (flags & FILE_SUPPORTS_OPEN_BY_FILE_ID);
    stable_index_of_path[path] = stable;
    return stable;
}

int w_same_file(int fd, const kelo_wide* path)
{
    if (!path) return invalid_parameter();
    HANDLE held = handle_of(fd);
    if (held == INVALID_HANDLE_VALUE) return invalid_handle();
    // Attributes only, every sharing allowed: conflicts with nobody's open.
    // The reparse point itself: a link in the file's place is not the file.
    HANDLE h = CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail_win();
    // One path lies on one volume (asked once per path, as w_facts does): no
    // file renamed into the name can come from another volume, so the index
    // alone tells them apart where it is stable.
    std::uint64_t a = 0, b = 0;
    int same = file_index(held, &a) && file_index(h, &b) && a == b;
    if (same && !stable_index(path, h)) {
        FILE_BASIC_INFO ba, bb;
        FILE_STANDARD_INFO sa, sb;
        same = basic_facts(held, &ba, &sa) && basic_facts(h, &bb, &sb) &&
               sa.EndOfFile.QuadPart == sb.EndOfFile.QuadPart && ba.LastWriteTime.QuadPart == bb.LastWriteTime.QuadPart;
    }
    CloseHandle(h);
    return same;
}

// Opened, but not a regular disk file: not looked up by path either.
const int local_not_regular = -100;

// Only the attributes are asked for, and every kind of sharing is allowed:
// such an open conflicts with nobody's share mode, so that a file another
// program holds open for writing, sharing nothing, still gives its facts.
// Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
int local_facts_by_handle(const kelo_wide* path, std::uint64_t* write_time, std::uint64_t* size)
{
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail_win(), PLAT_LOCAL_NOT_OPENED;
    int r = PLAT_LOCAL_DONE;
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!type_allowed(h, false)) { // a device such as NUL, a pipe, a console
        r = local_not_regular;
    } else if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        fail_win();
        r = local_not_regular;
    } else if (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        last_error = ERROR_ACCESS_DENIED;
        r = local_not_regular;
    } else if (size && !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        fail_win();
        r = PLAT_LOCAL_NO_SIZE;
    } else {
        if (write_time) *write_time = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
        if (size) *size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    }
    CloseHandle(h);
    return r;
}

int w_local_facts(const kelo_wide* path, std::uint64_t* write_time, std::uint64_t* size)
{
    if (!path) return invalid_parameter(), PLAT_LOCAL_NOT_OPENED;
    int r = local_facts_by_handle(path, write_time, size);
    if (r == local_not_regular) return PLAT_LOCAL_NOT_OPENED;
    if (r != PLAT_LOCAL_NOT_OPENED) return r;
    // Refused even so (the file's own permissions, a file system that knows
    // no such open): the directory entry still has the facts.
    DWORD why = last_error;
    r = win32_local_facts_by_path(path, write_time, size);
    if (r == PLAT_LOCAL_NOT_OPENED) last_error = why;
    return r;
}

// Milliseconds on a clock that stops while the system sleeps, so that a
// wait that a laptop's sleep interrupts still gives the holder its time.
ULONGLONG awake_ms()
{
    ULONGLONG t = 0; // 100 ns units; the call cannot fail given a place to write
    QueryUnbiasedInterruptTime(&t);
    return t / 10000;
}

int w_lock(int fd, int kind, std::uint32_t wait_ms)
{
    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.Offset = static_cast<DWORD>(PLAT_LOCK_BYTE);
    // Attempts that do not block, so that a holder that never lets go (a
    // stopped process, a hung network path) cannot hold us for ever.
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == PLAT_LOCK_EXCLUSIVE ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    const ULONGLONG start = awake_ms();
    DWORD pause_ms = 1;
    for (;;) {
        if (LockFileEx(handle_of(fd), flags, 0, 1, 0, &ov)) return 1;
        DWORD e = GetLastError();
        if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) return fail_win();
        ULONGLONG waited = awake_ms() - start;
        if (waited >= wait_ms) {
            SetLastError(e);
            return fail_win();
        }
        DWORD left = static_cast<DWORD>(wait_ms - waited);
        Sleep(pause_ms < left ? pause_ms : left);
        if (pause_ms < 20) pause_ms *= 2;
    }
}

int w_unlock(int fd)
{
    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.Offset = static_cast<DWORD>(PLAT_LOCK_BYTE);
    return UnlockFileEx(handle_of(fd), 0, 1, 0, &ov) ? 1 : fail_win();
}

// 1 when the file at path has more than one hard link; refused then, with
// the system's word for too many links. A missing file is created anew.
int refused_as_linked(const kelo_wide* path)
{
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    FILE_STANDARD_INFO st;
    bool many = GetFileInformationByHandleEx(h, FileStandardInfo, &st, sizeof st) && st.NumberOfLinks > 1;
    CloseHandle(h);
    if (many) last_error = ERROR_TOO_MANY_LINKS;
    return many;
}

typedef std::basic_string<unsigned char> sid_bytes;

// The owner of what path names (with link_itself, a link's own), or empty
// when it cannot be read.
sid_bytes owner_of(const kelo_wide* path, bool link_itself)
{
    HANDLE h =
        CreateFileW(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | (link_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE) return sid_bytes();
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD r = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
    CloseHandle(h);
    sid_bytes out;
    if (r == ERROR_SUCCESS && owner && IsValidSid(owner)) {
        const unsigned char* b = static_cast<const unsigned char*>(owner);
        out.assign(b, b + GetLengthSid(owner));
    }
    if (sd) LocalFree(sd);
    return out;
}

// 1 when sid is this process's user, or the owner it gives what it creates
// (the Administrators group for an elevated process).
bool is_ours(const sid_bytes& sid)
{
    if (sid.empty()) return false;
    HANDLE t;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t)) return false;
    bool ours = false;
    const TOKEN_INFORMATION_CLASS kinds[] = {TokenUser, TokenOwner};
    for (TOKEN_INFORMATION_CLASS k : kinds) {
        DWORD n = 0;
        GetTokenInformation(t, k, nullptr, 0, &n);
        std::basic_string<unsigned char> buf(n, 0);
        if (!n || !GetTokenInformation(t, k, &buf[0], n, &n)) continue;
        PSID s = k == TokenUser ? reinterpret_cast<TOKEN_USER*>(&buf[0])->User.Sid
                                : reinterpret_cast<TOKEN_OWNER*>(&buf[0])->Owner;
        if (EqualSid(s, const_cast<unsigned char*>(sid.data()))) ours = true;
    }
    CloseHandle(t);
    return ours;
}

// 1 when the log at path is a link another user planted: a symbolic link
// or mount point owned by neither this process's user nor the folder's
// owner, or a file with more than one name that another user owns. Refused
// then, as access denied that lasts.
int refused_log(const kelo_wide* path)
{
    DWORD a = GetFileAttributesW(path);
    if (a == INVALID_FILE_ATTRIBUTES) return 0; // a new log
    bool refuse = false;
    WIN32_FIND_DATAW d;
    HANDLE f = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? FindFirstFileW(path, &d) : INVALID_HANDLE_VALUE;
    if (f != INVALID_HANDLE_VALUE) {
        FindClose(f);
        if (d.dwReserved0 == IO_REPARSE_TAG_SYMLINK || d.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT) {
            const sid_bytes link = owner_of(path, true);
            std::basic_string<kelo_wide> dir(path);
            std::size_t cut = dir.find_last_of(KELO_W("\\/"));
            dir = cut == std::basic_string<kelo_wide>::npos ? std::basic_string<kelo_wide>(KELO_W("."))
                                                            : dir.substr(0, cut);
            refuse = !is_ours(link) && (link.empty() || link != owner_of(dir.c_str(), false));
        }
    }
    if (!refuse) {
        HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        FILE_STANDARD_INFO st;
        bool many = h != INVALID_HANDLE_VALUE && GetFileInformationByHandleEx(h, FileStandardInfo, &st, sizeof st) &&
                    st.NumberOfLinks > 1 && !st.Directory;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        refuse = many && !is_ours(owner_of(path, false));
    }
    if (!refuse) return 0;
    last_error = ERROR_ACCESS_DENIED;
    refusal_lasts = true;
    return 1;
}

plat_stream* w_stream_open(const kelo_wide* given, const kelo_wide* mode)
{
    if (!given || !mode) return invalid_parameter(), nullptr;
    const std::wstring sys = system_path(given);
    const wchar_t* path = sys.c_str();
    // Others may read what we read and what we write (a log viewer keeps the
    // log open); nobody may write what we write. Text mode is said outright
    // so that the runtime's default mode cannot change it.
    wchar_t m[8];
    std::size_t n = 0;
    bool writes = false, binary = false;
    for (; mode[n]; n++) {
        if (n + 2 >= sizeof m / sizeof m[0]) return invalid_parameter(), nullptr;
        m[n] = mode[n];
        writes = writes || mode[n] == L'w' || mode[n] == L'a' || mode[n] == L'+';
        binary = binary || mode[n] == L'b' || mode[n] == L't';
    }
    if (!binary) m[n++] = L't';
    m[n] = 0;
    // Only the log, appended to, may lead elsewhere; the dump's "w+" would
    // empty the file a link names before any check after the open.
    if (mode[0] != L'a' && refused_as_link(path)) return nullptr;
    // Nor through a hard link into a file elsewhere.
    if (mode[0] == L'w' && refused_as_linked(path)) return nullptr;
    if (mode[0] == L'a' && refused_log(path)) return nullptr;
    begin_crt();
    std::FILE* f = _wfsopen(path, m, _SH_DENYWR);
    if (!f) {
        fail_crt();
        note_refusal(path, writes);
        return nullptr;
    }
    // A stream read is a store file; the log and the dump may go to NUL.
    if (!type_allowed(handle_of(_fileno(f)), writes)) {
        std::fclose(f);
        return nullptr;
    }
    return reinterpret_cast<plat_stream*>(f);
}

std::size_t w_stream_write(plat_stream* s, const void* buf, std::size_t n)
{
    begin_crt();
    std::size_t r = std::fwrite(buf, 1, n, reinterpret_cast<std::FILE*>(s));
    if (r < n) fail_crt();
    return r;
}

std::size_t w_stream_read(plat_stream* s, void* buf, std::size_t n)
{
    return std::fread(buf, 1, n, reinterpret_cast<std::FILE*>(s));
}

int w_stream_seek(plat_stream* s, std::int64_t ofs)
{
    begin_crt();
    return _fseeki64(reinterpret_cast<std::FILE*>(s), ofs, SEEK_SET) == 0 ? 1 : fail_crt();
}

std::int64_t w_stream_tell(plat_stream* s)
{
    begin_crt();
    __int64 r = _ftelli64(reinterpret_cast<std::FILE*>(s));
    if (r < 0) fail_crt();
    return r;
}

int w_stream_close(plat_stream* s)
{
    begin_crt();
    return std::fclose(reinterpret_cast<std::FILE*>(s)) == 0 ? 1 : fail_crt();
}

std::uint64_t w_now()
{
    SYSTEMTIME st;
    FILETIME ft;
    GetSystemTime(&st);
    if (!SystemTimeToFileTime(&st, &ft)) return 0;
    return from_file_time(ft);
}

int w_to_calendar(std::uint64_t file_time, plat_calendar* out)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(file_time);
    ft.dwHighDateTime = static_cast<DWORD>(file_time >> 32);
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&ft, &st)) return 0;
    out->year = st.wYear;
    out->month = st.wMonth;
    out->day = st.wDay;
    out->hour = st.wHour;
    out->minute = st.wMinute;
    out->second = st.wSecond;
    out->millisecond = st.wMilliseconds;
    return 1;
}

int w_to_utf8(const kelo_wide* text, char* out, std::size_t cap)
{
    if (cap == 0) return -1;
    if (!text || !text[0]) {
        out[0] = 0;
        return 0;
    }
    // A cap of 0 would ask for the size instead; larger caps than int can say
    // are more than any text here needs.
    int room = cap > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(cap);
    int r = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, room, nullptr, nullptr);
    if (r <= 0) return -1;
    return r - 1;
}

kelo_wide* w_last_error_text()
{
    if (last_error == 0) return nullptr;
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        last_error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0 || !text) return nullptr;
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n')) text[--n] = 0;
    return text;
}

void w_release_error_text(kelo_wide* text)
{
    if (text) LocalFree(text);
}

void* w_client_alloc(std::size_t n)
{
    // The process heap is what a client's runtime releases into: the UCRT's
    // free() uses it, and HeapFree works whatever runtime a client has.
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n);
}

int w_one_link(int fd)
{
    if (fd < 0) return invalid_handle();
    FILE_STANDARD_INFO st;
    if (!GetFileInformationByHandleEx(handle_of(fd), FileStandardInfo, &st, sizeof st)) return fail_win();
    if (st.NumberOfLinks <= 1) return 1;
    last_error = ERROR_TOO_MANY_LINKS;
    return 0;
}

int w_same_permissions(int, int)
{
    return 1;
}

} // namespace

int win32_local_facts_by_handle(const kelo_wide* path, std::uint64_t* write_time, std::uint64_t* size)
{
    int r = local_facts_by_handle(path, write_time, size);
    return r == local_not_regular ? PLAT_LOCAL_NOT_OPENED : r;
}

int win32_local_facts_by_path(const kelo_wide* path, std::uint64_t* write_time, std::uint64_t* size)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return fail_win(), PLAT_LOCAL_NOT_OPENED;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        last_error = ERROR_ACCESS_DENIED;
        return PLAT_LOCAL_NOT_OPENED;
    }
    if (write_time) *write_time = from_file_time(data.ftLastWriteTime);
    if (size) *size = join64(data.nFileSizeHigh, data.nFileSizeLow);
    return PLAT_LOCAL_DONE;
}

const plat_ops plat_os = {
    L'\\',
    w_exists,
    w_rename,
    w_open,
    w_seek,
    w_read,
    w_write,
    w_truncate,
    w_close,
    w_facts,
    w_local_facts,
    w_lock,
    w_unlock,
    w_stream_open,
    w_stream_write,
    w_stream_read,
    w_stream_seek,
    w_stream_tell,
    w_stream_close,
    plat_std_stdout_write,
    plat_std_stderr_write,
    plat_std_stderr_flush,
    w_client_alloc,
    w_now,
    w_to_calendar,
    w_to_utf8,
    w_last_error_text,
    w_release_error_text,
    w_pread,
    w_pwrite,
    w_last_missing,
    w_will_need,
    w_sync,
    w_sync_dir,
    w_last_busy,
    w_sleep_ms,
    w_same_file,
    w_one_link,
    w_same_permissions,
};

plat_ops plat = plat_os;

// The cost of a known pair's save and lookup through the DLL, beside the
// least the same work can cost with bare Win32 calls (CreateFileW,
// LockFileEx, the locked file's identity against the path's, ReadFile and
// WriteFile at an offset, UnlockFileEx, CloseHandle). Builds a store of
// PAIRS pairs in DIR, then times ROUNDS of each, interleaved with its floor,
// and prints microseconds per call and the ratio to the floor. Between the
// rounds, each kind of call is made once more between two named events, so
// that a trace of the wineserver's requests shows what it asks for:
//   WINEDEBUG=+server wine kelo_win32_floor.exe DIR PAIRS ROUNDS 2> trace
// ("kelo-mark-<call>" and "kelo-mark-end" in create_event requests).
#include "KELODesktopDB.h"
#include "platform/platform.h"
#include "store/records.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring dir_path, db_path, toc_path, names_path;

std::wstring local_of(int i)
{
    return dir_path + L"\\local_" + std::to_wstring(i) + L".txt"; // absent, as in the benchmark
}
std::string remote_of(int i)
{
    return "/remote/folder/file_" + std::to_string(i) + ".txt";
}

int save(int i, std::uint64_t aux1)
{
    return kelo_save_upload_record_for(132000000000000000ULL, 131000000000000000ULL, 1000, aux1, 7, local_of(i).c_str(),
                                       remote_of(i).c_str());
}

int lookup(int i)
{
    std::uint64_t mod = 0, aux = 0, size = 0, cur = 0;
    return kelo_lookup_upload_record_l(local_of(i).c_str(), remote_of(i).c_str(), &mod, &aux, &size, &cur);
}

const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_file(const std::wstring& path, DWORD access)
{
    return CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
}

OVERLAPPED at(std::int64_t ofs)
{
    OVERLAPPED o;
    ZeroMemory(&o, sizeof o);
    o.Offset = static_cast<DWORD>(ofs);
    o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(ofs) >> 32);
    return o;
}

unsigned char buf[NAME_RECORD_SIZE];
unsigned char record[UPLOAD_RECORD_SIZE]; // written back as it was read, so the store stays sound

int read_at(HANDLE h, std::size_t n, std::int64_t ofs, unsigned char* into = buf)
{
    OVERLAPPED o = at(ofs);
    DWORD got = 0;
    return ReadFile(h, into, static_cast<DWORD>(n), &got, &o) && got == n;
}

int lock(HANDLE h, DWORD flags)
{
    OVERLAPPED o = at(PLAT_LOCK_BYTE);
    return LockFileEx(h, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o);
}

void unlock(HANDLE h)
{
    OVERLAPPED o = at(PLAT_LOCK_BYTE);
    UnlockFileEx(h, 0, 1, 0, &o);
}

// The check after the lock that the DB file locked is the one at its path:
// the held file's index, and the path's own (the link itself, not followed).
int still_at_path(HANDLE db)
{
    BY_HANDLE_FILE_INFORMATION held, named;
    if (!GetFileInformationByHandle(db, &held)) return 0;
    HANDLE h = CreateFileW(db_path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int ok = GetFileInformationByHandle(h, &named) && named.nFileIndexLow == held.nFileIndexLow &&
             named.nFileIndexHigh == held.nFileIndexHigh;
    CloseHandle(h);
    return ok;
}

// What a check of a name record uses: its head and its last word.
int name_reads(HANDLE names, std::int64_t ofs)
{
    return read_at(names, NR_NAME, ofs) && read_at(names, 4, ofs + NR_ID2);
}

// The reads a known pair needs: its TOC record, its upload record, the heads
// and last words of its two name records.
int known_reads(HANDLE db, int i)
{
    HANDLE toc = open_file(toc_path, GENERIC_READ);
    HANDLE names = open_file(names_path, GENERIC_READ);
    std::int64_t name_ofs = DB_FIRST_RECORD + static_cast<std::int64_t>(NAME_RECORD_SIZE) * 2 * i;
    int ok =
        toc != INVALID_HANDLE_VALUE && names != INVALID_HANDLE_VALUE &&
        read_at(toc, TOC_RECORD_SIZE, DB_FIRST_RECORD + static_cast<std::int64_t>(TOC_RECORD_SIZE) * i) &&
        read_at(db, UPLOAD_RECORD_SIZE, DB_FIRST_RECORD + static_cast<std::int64_t>(UPLOAD_RECORD_SIZE) * i, record) &&
        name_reads(names, name_ofs) && name_reads(names, name_ofs + NAME_RECORD_SIZE);
    if (toc != INVALID_HANDLE_VALUE) CloseHandle(toc);
    if (names != INVALID_HANDLE_VALUE) CloseHandle(names);
    return ok;
}

int floor_save(int i)
{
    HANDLE db = open_file(db_path, GENERIC_READ | GENERIC_WRITE);
    if (db == INVALID_HANDLE_VALUE) return 0;
    int ok = lock(db, LOCKFILE_EXCLUSIVE_LOCK) && still_at_path(db) && known_reads(db, i);
    OVERLAPPED o = at(DB_FIRST_RECORD + static_cast<std::int64_t>(UPLOAD_RECORD_SIZE) * i);
    DWORD put = 0;
    ok = ok && WriteFile(db, record, UPLOAD_RECORD_SIZE, &put, &o) && put == UPLOAD_RECORD_SIZE;
    unlock(db);
    CloseHandle(db);
    return ok;
}

int floor_lookup(int i)
{
    HANDLE db = open_file(db_path, GENERIC_READ);
    if (db == INVALID_HANDLE_VALUE) return 0;
    int ok = lock(db, 0) && still_at_path(db) && known_reads(db, i);
    unlock(db);
    CloseHandle(db);
    // The local file's facts: it is absent, so one refused open.
    HANDLE local = open_file(local_of(i), FILE_READ_ATTRIBUTES);
    if (local != INVALID_HANDLE_VALUE) CloseHandle(local);
    return ok;
}

void mark(const wchar_t* what)
{
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, what);
    if (e) CloseHandle(e);
}

double now_us()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1e6 / static_cast<double>(f.QuadPart);
}

// Microseconds per call of fn and of its floor over rounds calls each, on
// other known pairs, interleaved in runs of 50 so that both meet the same
// load: *floor_us gets the floor's.
template <class F, class G> double per_call(F fn, G floor_fn, int pairs, int rounds, int* failures, double* floor_us)
{
    double spent = 0, floor_spent = 0;
    for (int r = 0; r < rounds; r += 50) {
        double start = now_us();
        for (int k = r; k < r + 50 && k < rounds; k++)
            if (!fn((k * 7919) % pairs)) (*failures)++;
        double middle = now_us();
        for (int k = r; k < r + 50 && k < rounds; k++)
            if (!floor_fn((k * 7919) % pairs)) (*failures)++;
        spent += middle - start;
        floor_spent += now_us() - middle;
    }
    *floor_us = floor_spent / rounds;
    return spent / rounds;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kelo_win32_floor DIR PAIRS ROUNDS\n");
        return 2;
    }
    dir_path = argv[1];
    int pairs = _wtoi(argv[2]), rounds = _wtoi(argv[3]);
    if (pairs < 1 || rounds < 1) return 2;
    CreateDirectoryW(dir_path.c_str(), nullptr);
    db_path = dir_path + L"\\KELO_UPLOAD_DB.db";
    toc_path = dir_path + L"\\KELO_UPLOAD_TOC.db";
    names_path = dir_path + L"\\KELO_UPLOAD_NAMES.db";
    set_upload_db_log_level(-1);
    set_upload_db_config_dir(dir_path.c_str());
    int failures = 0;
    if (GetFileAttributesW(db_path.c_str()) == INVALID_FILE_ATTRIBUTES)
        for (int i = 0; i < pairs; i++) failures += !save(i, static_cast<std::uint64_t>(i));

    // Warm: the first calls read whole files into the scan cache.
    failures += !lookup(0) + !save(0, 1);
    mark(L"kelo-mark-known-save");
    failures += !save(pairs / 2, 2);
    mark(L"kelo-mark-end");
    mark(L"kelo-mark-lookup");
    failures += !lookup(pairs / 2);
    mark(L"kelo-mark-end");
    mark(L"kelo-mark-floor-save");
    failures += !floor_save(pairs / 2);
    mark(L"kelo-mark-end");
    mark(L"kelo-mark-floor-lookup");
    failures += !floor_lookup(pairs / 2);
    mark(L"kelo-mark-end");

    double fs, fl;
    double s = per_call([](int i) { return save(i, 3); }, floor_save, pairs, rounds, &failures, &fs);
    double l = per_call(lookup, floor_lookup, pairs, rounds, &failures, &fl);
    std::printf("known save   %8.1f us   floor %8.1f us   ratio %.2f\n", s, fs, s / fs);
    std::printf("known lookup %8.1f us   floor %8.1f us   ratio %.2f\n", l, fl, l / fl);
    if (failures) std::printf("%d calls failed\n", failures);
    return failures ? 1 : 0;
}

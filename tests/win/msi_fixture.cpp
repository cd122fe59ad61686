/*
 * Builds a throwaway Windows Installer package in the temporary folder, opens an installer session
 * on it, and loads the custom-action library so tests can call its entries with that session's
 * handle. MsiSession::Open creates the package, silences the installer's own UI, routes
 * informational messages to RecordMessage, opens the package and only then clears the recorded
 * lines. The destructor closes the handle, unhooks the handler and deletes the file. The recorded
 * lines live in one process-wide vector under one mutex: RecordMessage appends to it, and MsiLog
 * clears and copies it.
 */
#include "win/msi_fixture.h"

#include <propidl.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// Function-local statics exist from their first use, so the handler can record a message whatever
// the order of static initialization.
std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::wstring>& LogLines() {
    static std::vector<std::wstring> lines;
    return lines;
}

// The installer hands each message to this handler: the text of an
// informational one is its record, formatted.
int WINAPI RecordMessage(void*, UINT type, MSIHANDLE record) {
    // The top byte of type holds the message kind, and the lower bits hold flags. Returning 0
    // leaves the message to the installer's own handling.
    if ((type & 0xFF000000u) != INSTALLMESSAGE_INFO || record == 0) return 0;
    DWORD size = 0;
    wchar_t none[1] = {L'\0'};
    // With size 0, this call only asks for the length: ERROR_MORE_DATA, with size set to the
    // characters without the NUL.
    if (MsiFormatRecordW(0, record, none, &size) != ERROR_MORE_DATA) return 0;
    std::wstring text(size + 1, L'\0');
    // The buffer needs room for the NUL. For a 5-character text, 6 is passed in, success sets size
    // back to 5, and resize drops the NUL.
    ++size;
    if (MsiFormatRecordW(0, record, &text[0], &size) != ERROR_SUCCESS) return 0;
    text.resize(size);
    std::lock_guard<std::mutex> lock(LogMutex());
    LogLines().push_back(text);
    return 0;
}

// Runs a statement that yields no rows; the view is closed and released whatever the execution
// returned.
UINT Execute(MSIHANDLE database, const wchar_t* query) {
    MSIHANDLE view = 0;
    UINT status = MsiDatabaseOpenViewW(database, query, &view);
    if (status != ERROR_SUCCESS) return status;
    status = MsiViewExecute(view, 0);
    MsiViewClose(view);
    MsiCloseHandle(view);
    return status;
}

// The least a package needs to open as a session: a Property table with a
// product code, and the summary of a package for this width.
bool CreatePackage(const std::wstring& path) {
    // Removes a package left from an earlier run, so the create mode starts from an empty
    // database.
    DeleteFileW(path.c_str());
    MSIHANDLE database = 0;
    // MSIDBOPEN_CREATE is a number in a pointer, of the narrow type here.
    const auto create = reinterpret_cast<LPCWSTR>(reinterpret_cast<ULONG_PTR>(MSIDBOPEN_CREATE));
    const UINT status = MsiOpenDatabaseW(path.c_str(), create, &database);
    if (status != ERROR_SUCCESS) {
        ADD_FAILURE() << "MsiOpenDatabase: error " << status;
        return false;
    }
    EXPECT_EQ(Execute(database,
                      L"CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` CHAR(0) NOT NULL "
                      L"LOCALIZABLE PRIMARY KEY `Property`)"),
              ERROR_SUCCESS);
    EXPECT_EQ(Execute(database,
                      L"INSERT INTO `Property` (`Property`, `Value`) VALUES "
                      L"('ProductCode', '{6D0F3A1E-52B7-4C1D-9E8A-3F2B1C0D9E7A}')"),
              ERROR_SUCCESS);
    MSIHANDLE summary = 0;
    // The 4 is the number of summary properties that may be set before Persist, which is exactly
    // those set below.
    if (MsiGetSummaryInformationW(database, nullptr, 4, &summary) == ERROR_SUCCESS) {
        MsiSummaryInfoSetPropertyW(summary, PIDSI_TEMPLATE, VT_LPSTR, 0, nullptr,
                                   sizeof(void*) == 8 ? L"x64;1033" : L"Intel;1033");
        MsiSummaryInfoSetPropertyW(summary, PIDSI_REVNUMBER, VT_LPSTR, 0, nullptr,
                                   L"{0B9E8D7C-6A5F-4E3D-2C1B-0A9F8E7D6C5B}");
        MsiSummaryInfoSetPropertyW(summary, PIDSI_PAGECOUNT, VT_I4, 200, nullptr, nullptr);
        MsiSummaryInfoSetPropertyW(summary, PIDSI_WORDCOUNT, VT_I4, 2, nullptr, nullptr);
        MsiSummaryInfoPersist(summary);
        MsiCloseHandle(summary);
    }
    // Nothing reaches the file before the commit; the handle is closed whether or not the commit
    // succeeded.
    const bool committed = MsiDatabaseCommit(database) == ERROR_SUCCESS;
    MsiCloseHandle(database);
    EXPECT_TRUE(committed);
    return committed;
}

}  // namespace

HMODULE VezivodMsiDll() {
    // The static initializer loads the library once per process. A failed load aborts the whole
    // program rather than failing every test in turn.
    static const HMODULE dll = LoadLibraryA(MsiDllPath().c_str());
    if (dll == nullptr) {
        ADD_FAILURE() << "cannot load " << MsiDllPath() << " (error " << GetLastError() << ")";
        std::abort();
    }
    return dll;
}

MsiEntry VezivodMsiEntry(const char* name) {
    // The cast goes through void* to turn GetProcAddress's result into the entry type; nullptr
    // stays nullptr.
    return reinterpret_cast<MsiEntry>(reinterpret_cast<void*>(GetProcAddress(VezivodMsiDll(), name)));
}

// Each char becomes the code unit of the same value, which is right only for ASCII.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring WideFromCodePage(unsigned codePage, const std::string& bytes) {
    if (bytes.empty()) return std::wstring();
    const int size = static_cast<int>(bytes.size());
    // With MB_ERR_INVALID_CHARS, an invalid byte makes this length query return 0, so the result
    // is empty rather than holding replacement characters.
    const int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, &wide[0], length);
    return wide;
}

void MsiLog::Start() {
    std::lock_guard<std::mutex> lock(LogMutex());
    LogLines().clear();
}

std::vector<std::wstring> MsiLog::Lines() {
    std::lock_guard<std::mutex> lock(LogMutex());
    return LogLines();
}

MsiSession::~MsiSession() {
    if (handle_ != 0) MsiCloseHandle(handle_);
    // Clears the process-wide handler, so later sessions or msiexec runs do not record into this
    // log.
    MsiSetExternalUIRecord(nullptr, 0, nullptr, nullptr);
    if (!path_.empty()) DeleteFileW(path_.c_str());
}

bool MsiSession::Open() {
    wchar_t folder[MAX_PATH] = {};
    if (GetTempPathW(MAX_PATH, folder) == 0) {
        ADD_FAILURE() << "no temporary folder";
        return false;
    }
    // A package of each session's own: a test may hold several at once.
    static std::atomic<int> sessions{0};
    // The process id and counter keep paths apart across processes and sessions: a second session
    // in process 1234 gets "vezivod-msi-test-1234-2.msi".
    path_ = std::wstring(folder) + L"vezivod-msi-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++sessions) + L".msi";
    if (!CreatePackage(path_)) return false;
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    // The handler is set before the package opens, and MsiLog::Start runs last, so the lines from
    // opening are dropped.
    MsiSetExternalUIRecord(RecordMessage, INSTALLLOGMODE_INFO, nullptr, nullptr);
    const UINT status = MsiOpenPackageW(path_.c_str(), &handle_);
    if (status != ERROR_SUCCESS) {
        ADD_FAILURE() << "MsiOpenPackage: error " << status;
        return false;
    }
    if (VezivodMsiDll() == nullptr) return false;
    MsiLog::Start();
    return true;
}

void MsiSession::Set(const char* property, const std::wstring& value) {
    EXPECT_EQ(MsiSetPropertyW(handle_, Wide(property).c_str(), value.c_str()), ERROR_SUCCESS) << property;
}

std::wstring MsiSession::Get(const char* property) {
    const std::wstring name = Wide(property);
    DWORD size = 0;
    wchar_t none[1] = {L'\0'};
    const UINT status = MsiGetPropertyW(handle_, name.c_str(), none, &size);
    // Success into an empty buffer means the value is empty or the property is unset, and both
    // give an empty string.
    if (status == ERROR_SUCCESS || size == 0) return std::wstring();
    EXPECT_EQ(status, static_cast<UINT>(ERROR_MORE_DATA)) << property;
    std::wstring value(size + 1, L'\0');
    ++size;
    EXPECT_EQ(MsiGetPropertyW(handle_, name.c_str(), &value[0], &size), ERROR_SUCCESS) << property;
    value.resize(size);
    return value;
}

UINT MsiSession::Call(const char* entry) {
    const MsiEntry fn = VezivodMsiEntry(entry);
    EXPECT_NE(fn, nullptr) << entry;
    // A missing entry returns ERROR_PROC_NOT_FOUND, so the test sees a failure code instead of a
    // call through nullptr.
    return fn != nullptr ? fn(handle_) : static_cast<UINT>(ERROR_PROC_NOT_FOUND);
}

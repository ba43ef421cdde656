/*
 * Builds the definition of a logon task as XML and registers, deletes or checks the task over COM.
 * A caller reads the account first, derives the task name from it and the install folder, and
 * passes that name to the calls that reach the service; registering also takes the XML. Those
 * calls hand their work as a lambda to one helper, which sets up COM, connects and opens the root
 * folder afresh, so no connection outlives a call. Failures come back as false, and registering
 * and deleting also give a reason if the caller passed a string for it.
 */
#include "platform/win32/logon_task.h"


#include <windows.h>

#include <oleauto.h>
#include <taskschd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace zarn::platform::win32 {
namespace {

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again. A folder named R&D grows from 3 characters to 7.
std::wstring escapeXml(std::wstring_view text)
{
    std::wstring out;
    for (const wchar_t c : text) {
        switch (c) {
        case L'&':
            out += L"&amp;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        case L'"':
            out += L"&quot;";
            break;
        case L'\'':
            out += L"&apos;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// The folder as the hash sees it: one spelling for every way Windows lets a user type it.
std::wstring folderKey(const std::filesystem::path &folder)
{
    std::wstring text = folder.wstring();
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/'))
        text.pop_back();
    if (text.empty())
        return text;
    // This first call only asks for the size. Since the source length is passed explicitly, the
    // size counts no terminating null, and the string below fits exactly. The invariant locale
    // keeps the result, and so the task name, independent of the user's language settings.
    const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr, 0);
    // Without a lower-case form the text is used as typed, so a name can still be made.
    if (size <= 0)
        return text;
    std::wstring lower(static_cast<std::size_t>(size), L'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(), static_cast<int>(text.size()), lower.data(),
                    size, nullptr, nullptr, 0);
    return lower;
}

// FNV-1a, 64 bits, over the UTF-16 code units (low byte first).
std::uint64_t fnv1a(std::wstring_view text)
{
    // Tasks are found again by a name that contains this hash: with a different start value,
    // multiplier or byte order, tasks registered earlier would no longer be found. The
    // multiplication wraps at 64 bits, which is well defined for unsigned values.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const wchar_t unit : text) {
        // A unit always gives two bytes, even when the high one is zero: the letter a (0x0061)
        // feeds in 0x61, then 0x00.
        for (const unsigned byte : {unsigned(unit) & 0xffu, (unsigned(unit) >> 8) & 0xffu}) {
            hash ^= byte;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

std::string failed(const char *what, HRESULT result)
{
    char code[16];
    // The text takes 10 characters and a null, for example 0x80070005 for access denied, so it
    // fits the 16.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string(what) + " (" + code + ")";
}

// COM for the calls of one function. The window's thread has it already (Qt starts it there): that
// counts as ready too, and only what this scope started is ended.
class ComScope {
public:
    ComScope() : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        // S_FALSE, the answer when the thread already has COM in this same mode, is a success too
        // and needs its matching CoUninitialize. RPC_E_CHANGED_MODE is a failure code that took no
        // reference, so nothing is given back for it.
        if (SUCCEEDED(m_result))
            ::CoUninitialize();
    }
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;
    bool ready() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_result;
};

// Owns one reference to a COM object and releases it at the end of the scope, which lets the
// functions below return early at any step. It cannot be copied, since two owners would release
// the same reference twice.
template <typename T> class Held {
public:
    Held() = default;
    ~Held()
    {
        if (m_object != nullptr)
            m_object->Release();
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    // For calls that store a new reference through a pointer. A pointer already held would be
    // overwritten without a release, so use it once per object.
    T **out() { return &m_object; }
    T *operator->() const { return m_object; }
    T *get() const { return m_object; }

private:
    T *m_object = nullptr;
};

// Owns a BSTR, the length-prefixed string that the Task Scheduler's interfaces take; a plain wide
// string pointer lacks that prefix.
class Bstr {
public:
    explicit Bstr(std::wstring_view text) : m_text(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { ::SysFreeString(m_text); }
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    BSTR get() const { return m_text; }

private:
    BSTR m_text;
};

// The Task Scheduler's root folder, given to `use`; false with the reason when it cannot be reached.
template <typename Use> bool withRootFolder(std::string *why, Use &&use)
{
    // Declared first so that it is destroyed last: the service and folder below must be released
    // before COM is ended on this thread.
    const ComScope com;
    if (!com.ready()) {
        if (why != nullptr)
            *why = "COM is not available";
        return false;
    }
    Held<ITaskService> service;
    HRESULT result = ::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                        reinterpret_cast<void **>(service.out()));
    if (FAILED(result)) {
        if (why != nullptr)
            *why = failed("cannot reach the Task Scheduler", result);
        return false;
    }
    // Empty variants for server, user, domain and password mean this computer and the account of
    // the calling process.
    VARIANT none;
    ::VariantInit(&none);
    result = service->Connect(none, none, none, none);
    Held<ITaskFolder> root;
    const Bstr rootPath(L"\\");
    // Runs only after a successful connection, so the check below reports whichever of the two
    // steps failed.
    if (SUCCEEDED(result))
        result = service->GetFolder(rootPath.get(), root.out());
    if (FAILED(result)) {
        if (why != nullptr)
            *why = failed("cannot open the Task Scheduler's folder", result);
        return false;
    }
    // The folder is only lent: it is released when this function returns, so `use` must not keep
    // the reference.
    return use(*root.get());
}

} // namespace

std::wstring logonTaskXml(const LogonTask &task)
{
    // These values come from outside the template and may hold characters that XML reserves; a
    // bare ampersand in a path would make the whole definition malformed.
    const std::wstring user = escapeXml(task.userId);
    const std::wstring program = escapeXml(task.program.wstring());
    const std::wstring folder = escapeXml(task.program.parent_path().wstring());
    // The declared encoding has to match the wide string that is handed over. The user appears
    // twice for two purposes: in the trigger it limits the start to that account's logon, in the
    // principal it sets who the program runs as. The Context of the actions must equal the
    // principal's id.
    return L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           L"  <RegistrationInfo>\n"
           L"    <Description>Starts Zarn VPN when you sign in to Windows.</Description>\n"
           L"  </RegistrationInfo>\n"
           L"  <Triggers>\n"
           L"    <LogonTrigger>\n"
           L"      <UserId>" +
           user +
           L"</UserId>\n"
           L"    </LogonTrigger>\n"
           L"  </Triggers>\n"
           L"  <Principals>\n"
           L"    <Principal id=\"Author\">\n"
           L"      <UserId>" +
           user +
           L"</UserId>\n"
           L"      <LogonType>InteractiveToken</LogonType>\n"
           L"      <RunLevel>HighestAvailable</RunLevel>\n"
           L"    </Principal>\n"
           L"  </Principals>\n"
           L"  <Settings>\n"
           L"    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
           L"    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
           L"    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
           L"    <AllowHardTerminate>true</AllowHardTerminate>\n"
           L"    <StartWhenAvailable>false</StartWhenAvailable>\n"
           L"    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
           L"    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
           L"    <Enabled>true</Enabled>\n"
           L"    <Hidden>false</Hidden>\n"
           L"    <RunOnlyIfIdle>false</RunOnlyIfIdle>\n"
           L"    <WakeToRun>false</WakeToRun>\n"
           L"    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
           L"    <Priority>" +
           std::to_wstring(kLogonTaskPriority) +
           L"</Priority>\n"
           L"  </Settings>\n"
           L"  <Actions Context=\"Author\">\n"
           L"    <Exec>\n"
           L"      <Command>" +
           program +
           L"</Command>\n"
           L"      <WorkingDirectory>" +
           folder +
           L"</WorkingDirectory>\n"
           L"    </Exec>\n"
           L"  </Actions>\n"
           L"</Task>\n";
}

std::wstring logonTaskName(const std::wstring &userId, const std::filesystem::path &installFolder)
{
    // A task name may not hold a backslash.
    std::wstring account = userId;
    // PC\ann becomes PC.ann, because a backslash in the name would be read as a folder separator.
    for (wchar_t &c : account) {
        if (c == L'\\')
            c = L'.';
    }
    // Sixteen digits and the terminating null; the zero padding keeps the width the same for small
    // hashes.
    wchar_t hash[17];
    std::swprintf(hash, 17, L"%016llX", static_cast<unsigned long long>(fnv1a(folderKey(installFolder))));
    return L"Zarn VPN at logon (" + account + L", " + hash + L")";
}

std::wstring currentAccount()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    // The first call is expected to fail and only fills in the size. If it leaves zero, the check
    // below skips the second call and the account counts as unreadable.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    const bool read =
        size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
    ::CloseHandle(token);
    if (!read)
        return {};
    // The SID it points to lies inside `buffer`, which therefore has to live until the lookup is
    // done.
    const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.data());
    wchar_t name[257];
    wchar_t domain[257];
    // On entry the sizes are capacities including the null; after success they are lengths without
    // it, which is why the strings below are built from them.
    DWORD nameSize = 257;
    DWORD domainSize = 257;
    SID_NAME_USE use{};
    if (!::LookupAccountSidW(nullptr, user->User.Sid, name, &nameSize, domain, &domainSize, &use))
        return {};
    return std::wstring(domain, domainSize) + L"\\" + std::wstring(name, nameSize);
}

bool registerLogonTask(const std::wstring &name, const std::wstring &xml, std::string *why)
{
    return withRootFolder(why, [&](ITaskFolder &root) {
        VARIANT none;
        ::VariantInit(&none);
        Held<IRegisteredTask> registered;
        const Bstr taskName(name);
        const Bstr definition(xml);
        // The create-or-update flag makes a repeated registration replace the task instead of
        // failing. An interactive token uses the user's existing logon session, so no password is
        // passed.
        const HRESULT result = root.RegisterTask(taskName.get(), definition.get(), TASK_CREATE_OR_UPDATE, none, none,
                                                 TASK_LOGON_INTERACTIVE_TOKEN, none, registered.out());
        if (FAILED(result) && why != nullptr)
            *why = failed("the Task Scheduler refused the logon task", result);
        return SUCCEEDED(result);
    });
}

bool deleteLogonTask(const std::wstring &name, std::string *why)
{
    return withRootFolder(why, [&](ITaskFolder &root) {
        const Bstr taskName(name);
        const HRESULT result = root.DeleteTask(taskName.get(), 0);
        // Switching the setting off twice, or before it was ever on, therefore succeeds.
        if (SUCCEEDED(result) || result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            return true;
        if (why != nullptr)
            *why = failed("cannot delete the logon task", result);
        return false;
    });
}

bool logonTaskStarts(const std::wstring &name, const std::filesystem::path &program)
{
    // No reason is passed on: an unreachable service gives false just like a missing or disabled
    // task.
    return withRootFolder(nullptr, [&](ITaskFolder &root) {
        const Bstr taskName(name);
        Held<IRegisteredTask> task;
        VARIANT_BOOL enabled = VARIANT_FALSE;
        Held<ITaskDefinition> definition;
        Held<IActionCollection> actions;
        // The order matters: each call uses the pointer filled by an earlier one, and the first
        // failure stops the chain before an empty pointer is used.
        if (FAILED(root.GetTask(taskName.get(), task.out())) || FAILED(task->get_Enabled(&enabled)) ||
            enabled == VARIANT_FALSE || FAILED(task->get_Definition(definition.out())) ||
            FAILED(definition->get_Actions(actions.out())))
            return false;
        const std::wstring wanted = program.wstring();
        // Item by item (the collection counts from 1) until there is none: ours has one action, and
        // not every Task Scheduler answers the count.
        for (LONG i = 1; i <= 32; ++i) {
            // Declared inside the loop, so each turn starts with an empty holder and releases its
            // action at the end.
            Held<IAction> action;
            if (FAILED(actions->get_Item(i, action.out())))
                break;
            Held<IExecAction> exec;
            BSTR path = nullptr;
            // An action that is not a program start lacks this interface and is passed over, as is
            // one without a path.
            if (FAILED(action->QueryInterface(IID_IExecAction, reinterpret_cast<void **>(exec.out()))) ||
                FAILED(exec->get_Path(&path)) || path == nullptr)
                continue;
            // Compares whole strings, ignoring case but no other difference: c:\zarn\app.exe
            // matches C:\Zarn\App.exe, while the same path with forward slashes or quotes does
            // not.
            const bool same = ::CompareStringOrdinal(path, static_cast<int>(::SysStringLen(path)), wanted.c_str(),
                                                     static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
            ::SysFreeString(path);
            if (same)
                return true;
        }
        return false;
    });
}

} // namespace zarn::platform::win32
